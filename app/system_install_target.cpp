/*
 * Carries out installation steps on the running system by passing them to the platform. Beyond
 * forwarding, it picks the configuration paths from its locations, turns an absent configuration
 * into an empty result and checks an executable before launching it.
 */
#include "app/system_install_target.h"

#include <utility>

#include "base/failure.h"
#include "install/platform.h"

namespace veltra {

SystemInstallTarget::SystemInstallTarget(const Platform& platform, Locations locations)
    : platform_(platform), locations_(std::move(locations)) {}

char SystemInstallTarget::pathSeparator() const {
  return platform_.pathSeparator();
}

bool SystemInstallTarget::isStaging() const {
  return platform_.isStaging();
}

void SystemInstallTarget::removePredecessor(const std::atomic<bool>& quit) {
  platform_.removePredecessor(quit);
}

std::optional<LaunchConfiguration> SystemInstallTarget::readConfiguration() {
  // Asked first, so that absence gives an empty result while a failure to read what is there
  // reaches the caller.
  if (!LaunchConfiguration::exists(platform_, locations_.configuration)) return std::nullopt;
  LaunchConfiguration stored;
  stored.read(platform_, locations_.configuration);
  return stored;
}

void SystemInstallTarget::writeConfiguration(const LaunchConfiguration& configuration) {
  // Goes to the swap path, so readConfiguration does not see it until the swap has taken the
  // configuration's place.
  configuration.write(platform_, locations_.configurationSwap);
}

void SystemInstallTarget::createDirectories(const std::string& path) {
  platform_.createDirectories(path);
}

void SystemInstallTarget::flushTree(const std::string& path) {
  platform_.flushTree(path);
}

void SystemInstallTarget::endRunningCopies() {
  platform_.findRunningCopies(true);
}

void SystemInstallTarget::replaceDirectory(const std::string& staged, const std::string& target) {
  platform_.replaceDirectory(staged, target);
}

void SystemInstallTarget::removeAll(const std::string& path) {
  platform_.removeAll(path);
}

bool SystemInstallTarget::removeFile(const std::string& path) noexcept {
  // A nonzero result becomes false; an exception could not leave this noexcept method and would
  // end the process.
  return platform_.removeFile(path) == 0;
}

void SystemInstallTarget::launch(const BundleExecutable& program) {
  // The launch follows directly below, so only an exception from fail holds it back.
  if (reachBelow(program.bundle, program.executable) == Reach::kOutside) {
    fail("Failed to launch " + program.path() + ": it is outside the bundle");
  }
  platform_.launch(program.path(), {});
}

void SystemInstallTarget::ejectInstallerVolume() {
  platform_.ejectInstallerVolume();
}

}  // namespace veltra
