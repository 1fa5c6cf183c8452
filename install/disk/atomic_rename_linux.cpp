//===-- install/atomic_rename_linux.cpp - Atomic renames, Linux ------------===//
//
// Only the Linux calls live here: renameat2(2) with RENAME_EXCHANGE and
// RENAME_NOREPLACE. The macOS twin, atomic_rename_macos.cpp, uses
// renamex_np(2).
//
//===----------------------------------------------------------------------===//

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include "base/failure.h"
#include "install/disk/atomic_rename.h"

namespace veltra {

namespace {

// A file system without the flag (NFS, FUSE file systems, older kernels)
// answers EINVAL; a kernel without renameat2 ENOSYS.
Renamed outcome(int result, const std::string& failure) {
  if (result == 0) return Renamed::kDone;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    return Renamed::kRefusedByFileSystem;
  }
  fail(failure);
}

}  // namespace

Renamed exchangePaths(const std::string& from, const std::string& to) {
  return outcome(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE),
                 "Failed to exchange " + from + " and " + to);
}

Renamed renameWithoutReplacing(const std::string& from, const std::string& to) {
  return outcome(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE),
                 "Failed to rename " + from + " to " + to);
}

}  // namespace veltra
