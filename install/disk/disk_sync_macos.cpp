//===-- install/disk_sync_macos.cpp - Putting data on the disk, macOS ------===//
//
// Only the macOS calls live here. fsync(2) there hands the data to the drive,
// which may keep it in its own cache and write it in any order; only
// fcntl(F_FULLFSYNC) has the drive write out everything it holds. The Linux
// twin, disk_sync_linux.cpp, uses fsync(2) and syncfs(2).
//
//===----------------------------------------------------------------------===//

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/posix_owners.h"
#include "install/disk/disk_sync.h"

namespace veltra {

namespace {

// Volumes that have no drive cache to empty (network shares, some others)
// refuse F_FULLFSYNC; fsync is then all there is.
bool flushDriveCache(int descriptor) {
  return fcntl(descriptor, F_FULLFSYNC) == 0 || fsync(descriptor) == 0;
}

}  // namespace

bool flushToDisk(int descriptor) {
  return flushDriveCache(descriptor);
}

void startWritingToDisk(int) noexcept {
  // No call starts a write-back without waiting for it here; the flush
  // before the swap hands every file to the drive.
}

bool flushTreeToDisk(const std::string& path) {
  // Each file and folder is handed to the drive with fsync, which is cheap;
  // one F_FULLFSYNC at the end then has the drive write all of it out.
  std::vector<std::string> pending{path};
  while (!pending.empty()) {
    const std::string current = pending.back();
    pending.pop_back();
    struct stat info;
    if (lstat(current.c_str(), &info) != 0) return false;
    // A link's target text goes with its folder, whose fsync covers it;
    // nothing else but files and folders is written here.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
    const FileDescriptor file(open(current.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file || fsync(file.get()) != 0) return false;
    if (!S_ISDIR(info.st_mode)) continue;
    const DirectoryStream dir(opendir(current.c_str()));
    if (!dir) return false;
    while (const dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") pending.push_back(current + '/' + name);
    }
  }
  const FileDescriptor root(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  return root && flushDriveCache(root.get());
}

void flushEarlierWrites(const std::string& path) noexcept {
  // The drive's cache holds the whole volume's writes: emptied now, the one
  // after the unpacking has only those left.
  const FileDescriptor tree(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (tree) static_cast<void>(flushDriveCache(tree.get()));
}

}  // namespace veltra
