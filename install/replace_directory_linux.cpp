//===-- install/replace_directory_linux.cpp - Atomic bundle swap, Linux ----===//
//
// Only the Linux primitive lives here: renameat2(2) with RENAME_EXCHANGE.
// The macOS twin, replace_directory_macos.cpp, uses renamex_np(2) with
// RENAME_SWAP.
//
//===----------------------------------------------------------------------===//

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "install/platform.h"

namespace {

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void Platform::replaceDirectory(const std::string& staged, const std::string& target) const {
  // A trailing separator would make the kernel resolve a link at target
  // instead of moving the link itself.
  const std::string from = withoutTrailingSeparators(staged);
  const std::string to = withoutTrailingSeparators(target);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return;
  struct stat info;
  if (errno == ENOENT && lstat(from.c_str(), &info) == 0 && lstat(to.c_str(), &info) != 0 &&
      renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  throw std::runtime_error("Failed to replace " + target);
}
