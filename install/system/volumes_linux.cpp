//===-- install/volumes_linux.cpp - The mount table, Linux ----------------===//
//
// Only Linux mount-table code lives here: listMountPoints over
// /proc/self/mounts through getmntent(3), and detachCommand, umount(8).
// Which volumes are the installer's, and when they are detached, is decided
// in volumes.cpp for every system.
//
//===----------------------------------------------------------------------===//

#include <mntent.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/failure.h"
#include "install/system/volumes.h"

namespace veltra {

namespace {

struct MountTableCloser {
  void operator()(FILE* table) const noexcept { endmntent(table); }
};
using MountTable = std::unique_ptr<FILE, MountTableCloser>;

}  // namespace

std::vector<std::string> listMountPoints() {
  const MountTable table(setmntent("/proc/self/mounts", "r"));
  if (!table) throw Failure("Failed to get mounts");
  std::vector<std::string> points;
  // getmntent decodes the escaped spaces, tabs and backslashes of the table.
  while (const mntent* entry = getmntent(table.get())) points.push_back(entry->mnt_dir);
  return points;
}

std::vector<std::string> detachCommand(const std::string& mountPoint) {
  return {"/bin/umount", mountPoint};
}

}  // namespace veltra
