//===-- install/zip/confined_folder_linux.cpp - Resolving beneath, Linux --===//
//
// Only the Linux call lives here: openat2(2) with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, which resolves a whole path below a folder through no
// link in one call (Linux 5.6 and later). The macOS twin uses
// O_NOFOLLOW_ANY.
//
//===----------------------------------------------------------------------===//

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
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

}  // namespace veltra
