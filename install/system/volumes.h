#pragma once

#include <string>
#include <vector>

namespace veltra {

// Detaches every mounted installer volume ("Veltra Installer" in its mount
// point, any letter case) in the background, once this process has exited
// (see runDetachedAfterExit). Throws "Failed to get mounts".
void ejectInstallerVolume();

// The mount point of every mounted file system, in the system's order, as
// the system names it (escapes decoded). Throws "Failed to get mounts". One
// definition per operating system, in volumes_<system>.cpp, as for the next.
std::vector<std::string> listMountPoints();

// The command that detaches the volume mounted at `mountPoint`: argv[0] an
// absolute path, the mount point passed as one argument, unchanged.
std::vector<std::string> detachCommand(const std::string& mountPoint);

}  // namespace veltra
