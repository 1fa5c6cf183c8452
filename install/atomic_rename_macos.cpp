//===-- install/atomic_rename_macos.cpp - Atomic renames, macOS ------------===//
//
// Only the macOS calls live here: renamex_np(2) with RENAME_SWAP and
// RENAME_EXCL. The Linux twin, atomic_rename_linux.cpp, uses renameat2(2).
//
//===----------------------------------------------------------------------===//

#include <stdio.h>

#include "base/failure.h"
#include "install/atomic_rename.h"

namespace veltra {

void exchangePaths(const std::string& from, const std::string& to) {
  if (renamex_np(from.c_str(), to.c_str(), RENAME_SWAP) != 0) {
    fail("Failed to exchange " + from + " and " + to);
  }
}

void renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) != 0)
    fail("Failed to rename " + from + " to " + to);
}

}  // namespace veltra
