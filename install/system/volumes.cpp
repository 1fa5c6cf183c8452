// The installer volume's eject, on every system: which volumes are the
// installer's and when they go. The mount table and the detach command are
// in the file of each system (listMountPoints, detachCommand).

#include "install/system/volumes.h"

#include <string>

#include "base/text.h"
#include "install/system/detached_job.h"

namespace veltra {

namespace {

constexpr const char kInstallerVolume[] = "Veltra Installer";

}  // namespace

void ejectInstallerVolume() {
  for (const auto& point : listMountPoints()) {
    // The installer may be running from this very volume: the job waits for
    // it to exit, and tries again while the volume is still busy.
    if (containsIgnoringCase(point, kInstallerVolume)) runDetachedAfterExit(detachCommand(point));
  }
}

}  // namespace veltra
