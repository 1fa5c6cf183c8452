#include "app/locations.h"

#include <exception>

#include "base/failure.h"
#include "install/install_log.h"
#include "install/platform.h"

namespace veltra {

namespace {

// How many names a staging folder may take when earlier runs left folders
// that cannot be removed.
constexpr int kStagingNames = 10;

// Clears `base` and its numbered variants; returns the first that is free.
std::string clearStagingNames(const Platform& platform, InstallLog& log, const std::string& base) {
  std::string free;
  for (int number = 1; number <= kStagingNames; ++number) {
    const std::string name = number == 1 ? base : base + "." + std::to_string(number);
    try {
      platform.removeStaleDirectory(name);
    } catch (const std::exception& failure) {
      // A real directory that resists (a folder in it belongs to another
      // account) is passed over; anything else at the name is refused, as
      // the failure says.
      if (!platform.isDirectory(name)) throw;
      log.tolerated("Failed to remove what an earlier run left: ", failure);
      continue;
    }
    if (free.empty()) free = name;
  }
  if (free.empty()) {
    fail("Failed to find a free staging directory: " + base + " and " +
         std::to_string(kStagingNames - 1) + " more are taken");
  }
  return free;
}

}  // namespace

Locations Locations::of(const Platform& platform) {
  return {platform.installDirectory(), platform.stagingDirectory(), platform.configDirectory(),
          platform.configStagingDirectory(), platform.tempDirectory()};
}

Locations Locations::below(const std::string& root) {
  const std::string support = root + "/home/Library/Application Support";
  return {root + "/Applications/Veltra.app/", root + "/Applications/.Veltra.app.new",
          support + "/veltra/", support + "/.veltra.new", root + "/tmp/"};
}

void Locations::clearStaging(const Platform& platform, InstallLog& log) {
  staging = clearStagingNames(platform, log, staging);
  configurationStaging = clearStagingNames(platform, log, configurationStaging);
}

}  // namespace veltra
