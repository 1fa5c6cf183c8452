//===-- install/atomic_rename_linux.cpp - Atomic renames, Linux ------------===//
//
// Only the Linux calls live here: renameat2(2) with RENAME_EXCHANGE and
// RENAME_NOREPLACE. The macOS twin, atomic_rename_macos.cpp, uses
// renamex_np(2).
//
//===----------------------------------------------------------------------===//

#include <fcntl.h>
#include <stdio.h>

#include "install/atomic_rename.h"

namespace veltra {

int exchangePaths(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
}

int renameWithoutReplacing(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

}  // namespace veltra
