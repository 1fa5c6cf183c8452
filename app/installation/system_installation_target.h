/*
 * Declares the installation target that works on the real machine, holding the locations it was
 * given and a reference to the Platform that does the work.
 */
#pragma once

#include <optional>
#include <string>

#include "app/installation/installation_target.h"
#include "app/installation/locations.h"

namespace veltra {

class Platform;

// The machine the installer runs on, as the installation sees it: the
// Platform's operations at the given locations.
//
// Thread: the installation's.
class SystemInstallationTarget final : public InstallationTarget {
 public:
  SystemInstallationTarget(const Platform& platform, Locations locations);

  // The reference points into this object and must not be kept beyond its lifetime.
  const Locations& locations() const override { return locations_; }
  char pathSeparator() const override;

  void removePredecessor(Cancellation& quit) override;
  // Empty when no configuration exists; a failure to read an existing one is thrown.
  std::optional<LaunchConfiguration> readConfiguration() override;
  void writeConfiguration(const LaunchConfiguration& configuration) override;
  void createDirectories(const std::string& path) override;
  void flushTree(const std::string& path) override;
  void endRunningCopies() override;
  void replaceDirectory(const std::string& staged, const std::string& target) override;
  void removeAll(const std::string& path) override;
  bool removeFile(const std::string& path) noexcept override;
  void launch(const BundleExecutable& program) override;
  void ejectInstallerVolume() override;

 private:
  // Held by reference, not owned: the Platform must outlive this object.
  const Platform& platform_;
  const Locations locations_;
};

}  // namespace veltra
