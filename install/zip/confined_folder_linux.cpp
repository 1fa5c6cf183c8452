//===-- install/zip/confined_folder_linux.cpp - Resolving beneath, Linux --===//
//
// Only the Linux calls live here: openat2(2) with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, which resolves a whole path below a folder through no
// link in one call (Linux 5.6 and later), and fchmodat2(2), which changes a
// mode without following a link in one call (Linux 6.6 and later). The
// macOS twin uses O_NOFOLLOW_ANY and fchmodat(2).
//
//===----------------------------------------------------------------------===//

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "install/zip/confined_folder.h"

namespace veltra {

int ConfinedFolder::openBeneath(const std::string& relative) const {
#ifdef SYS_openat2
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long found = syscall(SYS_openat2, root_.get(), relative.c_str(), &how, sizeof how);
  return static_cast<int>(found);
#else
  // Headers older than the call: the walk alone, which is as strict.
  errno = ENOSYS;
  return -1;
#endif
}

bool ConfinedFolder::changeModeBeneath(int parent, const char* leaf, unsigned mode) {
  // The number is the same on every architecture; headers older than the
  // call do not name it.
  constexpr long kFchmodat2 = 452;
  if (syscall(kFchmodat2, parent, leaf, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  if (errno != ENOSYS) return false;
  // An older kernel: the C library's fchmodat refuses a link with
  // AT_SYMLINK_NOFOLLOW too, but goes through /proc, which costs more.
  return fchmodat(parent, leaf, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace veltra
