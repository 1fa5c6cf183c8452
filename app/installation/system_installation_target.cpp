/*
 * Carries out the installation's operations on the real machine, mostly by forwarding them to the
 * Platform or to the free functions for processes, volumes and launching. What it adds itself is
 * the choice of configuration folders, a check on the program to launch and the conversion of a
 * removal's result code.
 */
#include "app/installation/system_installation_target.h"

#include <utility>

#include "base/failure.h"
#include "install/platform.h"
#include "install/system/launch.h"
#include "install/system/predecessor.h"
#include "install/system/processes.h"
#include "install/system/volumes.h"

namespace veltra {

SystemInstallationTarget::SystemInstallationTarget(const Platform& platform, Locations locations)
    : platform_(platform), locations_(std::move(locations)) {}

char SystemInstallationTarget::pathSeparator() const {
  return platform_.pathSeparator();
}

void SystemInstallationTarget::removePredecessor(Cancellation& quit) {
  veltra::removePredecessor(quit);
}

std::optional<LaunchConfiguration> SystemInstallationTarget::readConfiguration() {
  // Only a missing configuration gives nullopt; an exception from read() passes to the caller, who
  // can thus tell a damaged one from none.
  if (!LaunchConfiguration::exists(platform_, locations_.configDirectory)) return std::nullopt;
  LaunchConfiguration stored;
  stored.read(platform_, locations_.configDirectory);
  return stored;
}

void SystemInstallationTarget::writeConfiguration(const LaunchConfiguration& configuration) {
  // Goes to the swap folder, not to the one readConfiguration() reads, so the stored configuration
  // stays in force until the folders are exchanged.
  configuration.write(platform_, locations_.configSwapDirectory);
}

void SystemInstallationTarget::createDirectories(const std::string& path) {
  platform_.createDirectories(path);
}

void SystemInstallationTarget::flushTree(const std::string& path) {
  platform_.flushTree(path);
}

void SystemInstallationTarget::endRunningCopies() {
  findRunningCopies(true);
}

void SystemInstallationTarget::replaceDirectory(const std::string& staged,
                                                const std::string& target) {
  platform_.replaceDirectory(staged, target);
}

void SystemInstallationTarget::removeAll(const std::string& path) {
  platform_.removeAll(path);
}

bool SystemInstallationTarget::removeFile(const std::string& path) noexcept {
  // Zero means success; every other code becomes false, so the caller does not learn the cause.
  return platform_.removeFile(path) == 0;
}

void SystemInstallationTarget::launch(const BundleExecutable& program) {
  // Checked before anything starts: a program that lies outside its bundle's location ends in a
  // failure naming its path.
  if (reachBelow(program.location, program.executable) == Reach::kOutside) {
    fail("Failed to launch " + program.path() + ": it is outside the bundle");
  }
  veltra::launch(program.path(), {});
}

void SystemInstallationTarget::ejectInstallerVolume() {
  veltra::ejectInstallerVolume();
}

}  // namespace veltra
