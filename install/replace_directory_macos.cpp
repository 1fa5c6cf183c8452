//===-- install/replace_directory_macos.cpp - Atomic bundle swap, macOS ----===//
//
// Only the macOS primitive lives here: renamex_np(2) with RENAME_SWAP (and
// RENAME_EXCL when nothing stands at the target). The Linux twin,
// replace_directory_linux.cpp, uses renameat2(2).
//
//===----------------------------------------------------------------------===//

#include <errno.h>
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
  if (renamex_np(from.c_str(), to.c_str(), RENAME_SWAP) == 0) return;
  struct stat info;
  if (errno == ENOENT && lstat(from.c_str(), &info) == 0 && lstat(to.c_str(), &info) != 0 &&
      renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) {
    return;
  }
  throw std::runtime_error("Failed to replace " + target);
}
