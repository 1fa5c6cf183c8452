//===-- install/atomic_rename_macos.cpp - Atomic renames, macOS ------------===//
//
// Only the macOS calls live here: renamex_np(2) with RENAME_SWAP and
// RENAME_EXCL. The Linux twin, atomic_rename_linux.cpp, uses renameat2(2).
//
//===----------------------------------------------------------------------===//

#include <stdio.h>

#include "install/atomic_rename.h"

namespace veltra {

int exchangePaths(const char* from, const char* to) {
  return renamex_np(from, to, RENAME_SWAP);
}

int renameWithoutReplacing(const char* from, const char* to) {
  return renamex_np(from, to, RENAME_EXCL);
}

}  // namespace veltra
