//===-- install/volumes_linux.cpp - Installer volume eject, Linux ----------===//
//
// Only Linux mount-table code lives here: the mounts from /proc/self/mounts
// through getmntent(3), and a detached job that runs umount(8) on one of
// them once the installer has exited. The macOS twin, volumes_macos.cpp, has the same steps
// over getmntinfo(3) and hdiutil(1).
//
//===----------------------------------------------------------------------===//

#include <mntent.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/detached_job.h"
#include "install/platform.h"

namespace {

constexpr const char kInstallerVolume[] = "Veltra Installer";
constexpr const char kDetachTool[] = "/bin/umount";

struct MountTableCloser {
  void operator()(FILE* table) const { endmntent(table); }
};
using MountTable = std::unique_ptr<FILE, MountTableCloser>;

std::vector<std::string> mountPoints() {
  MountTable table(setmntent("/proc/self/mounts", "r"));
  if (!table) throw std::runtime_error("Failed to get mounts");
  std::vector<std::string> points;
  // getmntent decodes the escaped spaces, tabs and backslashes of the table.
  while (const mntent* entry = getmntent(table.get())) points.push_back(entry->mnt_dir);
  return points;
}

}  // namespace

void Platform::ejectInstallerVolume() const {
  for (const auto& point : mountPoints()) {
    // The installer may be running from this very volume: the job waits for
    // it to exit, and tries again while the volume is still busy.
    if (containsIgnoringCase(point, kInstallerVolume)) runDetachedAfterExit({kDetachTool, point});
  }
}
