#pragma once

#include <optional>
#include <string>

#include "app/installation/locations.h"
#include "base/cancellation.h"
#include "install/bundle_executable.h"
#include "install/launch_configuration.h"

namespace veltra {

class InstallerLog;

// What the installation does to the machine it installs on: the locations,
// the configuration there, the folders it replaces and removes, the running
// copies it ends, the programs it starts, the volume it detaches and the
// predecessor it removes. One of the installation's two doors to the world
// (the other is ReleaseSource).
//
// Every operation throws a Failure whose text is the one the user reads
// (the prefixes of Platform's operations). Thread: the installation's.
class InstallationTarget {
 public:
  virtual ~InstallationTarget() = default;

  virtual const Locations& locations() const = 0;
  virtual char pathSeparator() const = 0;

  // Undoes what the predecessor product left; once `quit` is raised, stops
  // after the command under way with "Aborted".
  virtual void removePredecessor(Cancellation& quit) = 0;
  // The installed configuration, or nothing when there is none. Throws when
  // it is there but cannot be read.
  virtual std::optional<LaunchConfiguration> readConfiguration() = 0;
  // Writes `configuration` whole at the configuration's swap name.
  virtual void writeConfiguration(const LaunchConfiguration& configuration) = 0;
  virtual void createDirectories(const std::string& path) = 0;
  // Puts what was written below `path` on the disk.
  virtual void flushTree(const std::string& path) = 0;
  // Ends every running copy of the product.
  virtual void endRunningCopies() = 0;
  // Puts the folder `staged` in `target`'s place, durably; what stood there
  // ends up at `staged`.
  virtual void replaceDirectory(const std::string& staged, const std::string& target) = 0;
  // Removes the tree at `path`, never through a link.
  virtual void removeAll(const std::string& path) = 0;
  // Removes one file; false when it could not be. Never throws.
  virtual bool removeFile(const std::string& path) noexcept = 0;
  // Starts the bundle's program in the background, once it is sure that
  // its way stays inside the bundle (reachBelow). Throws "Failed to launch
  // " + its path, and then ": it is outside the bundle" when its way
  // leaves it.
  virtual void launch(const BundleExecutable& program) = 0;
  // Detaches the installer's volume once this process has exited.
  virtual void ejectInstallerVolume() = 0;
};

// Starts `program`, then has the installer's volume detached, and says so
// in the log: how every installation ends, a new one or the one there was.
void startProduct(InstallationTarget& target, const BundleExecutable& program, InstallerLog& log);

}  // namespace veltra
