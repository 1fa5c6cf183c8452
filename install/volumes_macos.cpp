//===-- install/volumes_macos.cpp - Installer volume eject, macOS ----------===//
//
// Only macOS mount-table code lives here: the mounts through getmntinfo(3),
// and a detached job that runs `hdiutil detach` on one of them once the
// installer has exited. The Linux twin, volumes_linux.cpp, has the same steps over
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
    // The installer may be running from this very volume: the job waits for
    // it to exit, and tries again while the volume is still busy.
    if (containsIgnoringCase(point, kInstallerVolume))
      runDetachedAfterExit({kDetachTool, "detach", point});
  }
}
