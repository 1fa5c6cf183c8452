//===-- install/atomic_rename_linux.cpp - Atomic renames, Linux ------------===//
//
// Only the Linux calls live here: renameat2(2) with RENAME_EXCHANGE and
// RENAME_NOREPLACE. The macOS twin, atomic_rename_macos.cpp, uses
// renamex_np(2).
//
//===----------------------------------------------------------------------===//

#include <fcntl.h>
#include <stdio.h>

#include "base/failure.h"
#include "install/atomic_rename.h"

namespace veltra {

void exchangePaths(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
    fail("Failed to exchange " + from + " and " + to);
  }
}

void renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    fail("Failed to rename " + from + " to " + to);
}

}  // namespace veltra
