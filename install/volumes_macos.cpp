//===-- install/volumes_macos.cpp - Installer volume eject, macOS ----------===//
//
// Only macOS mount-table code lives here: the mounts through getmntinfo(3),
// and a detached job that runs `hdiutil detach` on one of them a second
// later. The Linux twin, volumes_linux.cpp, has the same steps over
// /proc/self/mounts and umount(8).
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

#include "install/detached_job.h"
#include "install/platform.h"

namespace {

constexpr const char kInstallerVolume[] = "Veltra Installer";
constexpr const char kDetachTool[] = "/usr/bin/hdiutil";

std::vector<std::string> mountPoints() {
  struct statfs* mounts = nullptr;
  // MNT_WAIT: fresh information, not the kernel's cached list.
  const int count = getmntinfo(&mounts, MNT_WAIT);
  if (count <= 0) throw std::runtime_error("Failed to get mounts");
  std::vector<std::string> points;
  for (int i = 0; i < count; ++i) points.push_back(mounts[i].f_mntonname);
  return points;
}

}  // namespace

void Platform::ejectInstallerVolume() const {
  for (const auto& point : mountPoints()) {
    // One second: long enough for the installer to exit and release the
    // volume. A volume still busy then stays mounted.
    if (containsIgnoringCase(point, kInstallerVolume))
      runDetachedAfter(1, {kDetachTool, "detach", point});
  }
}
