//===-- install/zip/confined_folder_macos.cpp - Resolving beneath, macOS --===//
//
// Only the macOS calls live here: openat(2) with O_NOFOLLOW_ANY (macOS 11
// and later), which fails with ELOOP when any component of the path is a
// symbolic link, and fchmodat(2) with AT_SYMLINK_NOFOLLOW. The paths given are canonical (no "..",
// never absolute), so they stay below the folder. The Linux twin uses openat2(2).
//
//===----------------------------------------------------------------------===//

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "install/zip/confined_folder.h"

#ifndef O_NOFOLLOW_ANY
#error "O_NOFOLLOW_ANY (macOS 11) is required"
#endif

namespace veltra {

int ConfinedFolder::openBeneath(const std::string& relative) const {
  return openat(root_.get(), relative.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOFOLLOW_ANY | O_CLOEXEC);
}

bool ConfinedFolder::changeModeBeneath(int parent, const char* leaf, unsigned mode) {
  return fchmodat(parent, leaf, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace veltra
