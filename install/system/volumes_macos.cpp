//===-- install/volumes_macos.cpp - The mount table, macOS ----------------===//
//
// Only macOS mount-table code lives here: listMountPoints through
// getmntinfo(3), and detachCommand, `hdiutil detach`. Which volumes are the
// installer's, and when they are detached, is decided in volumes.cpp for
// every system.
//
//===----------------------------------------------------------------------===//

// getmntinfo(3) wants these three in this order.
// clang-format off
#include <sys/param.h>
#include <sys/ucred.h>
#include <sys/mount.h>
// clang-format on

#include <stdexcept>
#include <string>
#include <vector>

#include "base/failure.h"
#include "install/system/volumes.h"

namespace veltra {

std::vector<std::string> listMountPoints() {
  struct statfs* mounts = nullptr;
  // MNT_NOWAIT: the kernel's own list, which names every mount. MNT_WAIT
  // would ask each file system for fresh figures, and an unresponsive
  // network volume would hold the installer up after its work is done.
  const int count = getmntinfo(&mounts, MNT_NOWAIT);
  if (count <= 0) throw Failure("Failed to get mounts");
  std::vector<std::string> points;
  for (int i = 0; i < count; ++i) points.push_back(mounts[i].f_mntonname);
  return points;
}

std::vector<std::string> detachCommand(const std::string& mountPoint) {
  return {"/usr/bin/hdiutil", "detach", mountPoint};
}

}  // namespace veltra
