//===-- install/atomic_rename_macos.cpp - Atomic renames, macOS ------------===//
//
// Only the macOS calls live here: renamex_np(2) with RENAME_SWAP and
// RENAME_EXCL. The Linux twin, atomic_rename_linux.cpp, uses renameat2(2).
//
//===----------------------------------------------------------------------===//

#include <errno.h>
#include <stdio.h>

#include "base/failure.h"
#include "install/disk/atomic_rename.h"

namespace veltra {

namespace {

// A volume that does not offer the flag (SMB and NFS shares, some others)
// answers ENOTSUP; EINVAL is what the flag's own refusal gives elsewhere.
Renamed outcome(int result, const std::string& failure) {
  if (result == 0) return Renamed::kDone;
  if (errno == ENOTSUP || errno == EINVAL) return Renamed::kRefusedByFileSystem;
  fail(failure);
}

}  // namespace

Renamed exchangePaths(const std::string& from, const std::string& to) {
  return outcome(renamex_np(from.c_str(), to.c_str(), RENAME_SWAP),
                 "Failed to exchange " + from + " and " + to);
}

Renamed renameWithoutReplacing(const std::string& from, const std::string& to) {
  return outcome(renamex_np(from.c_str(), to.c_str(), RENAME_EXCL),
                 "Failed to rename " + from + " to " + to);
}

}  // namespace veltra
