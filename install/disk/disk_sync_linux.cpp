//===-- install/disk_sync_linux.cpp - Putting data on the disk, Linux ------===//
//
// Only the Linux calls live here: fsync(2), and syncfs(2) for a whole tree.
// The macOS twin, disk_sync_macos.cpp, needs F_FULLFSYNC.
//
//===----------------------------------------------------------------------===//

#include <fcntl.h>
#include <unistd.h>

#include "base/posix_owners.h"
#include "install/disk/disk_sync.h"

namespace veltra {

bool flushToDisk(int descriptor) {
  return fsync(descriptor) == 0;
}

void startWritingToDisk(int descriptor) noexcept {
  // Starts the write-back of every dirty page of the file, and returns.
  static_cast<void>(sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE));
}

bool flushTreeToDisk(const std::string& path) {
  // One call for the file system that holds the tree, rather than one per
  // file: a release of thousands of files is written out in one pass.
  const FileDescriptor tree(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return tree && syncfs(tree.get()) == 0;
}

void flushEarlierWrites(const std::string& path) noexcept {
  const FileDescriptor tree(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (tree) static_cast<void>(syncfs(tree.get()));
}

}  // namespace veltra
