#include "app/installation/locations.h"

#include <exception>

#include "base/failure.h"
#include "install/installer_log.h"
#include "install/platform.h"

namespace veltra {

namespace {

// How many names a swap folder may take when earlier runs left folders
// that cannot be removed.
constexpr int kSwapNames = 10;

// Clears `base` and its numbered variants, which a replacement of `target`
// may have used; returns the first that is free.
std::string clearSwapNames(const Platform& platform, InstallerLog& log, const std::string& base,
                           const std::string& target) {
  std::string free;
  for (int number = 1; number <= kSwapNames; ++number) {
    const std::string name = number == 1 ? base : base + "." + std::to_string(number);
    try {
      // A replacement cut short between its steps comes first: it may hold
      // the only copy of the installation there is.
      if (platform.finishReplacement(name, target)) {
        log.write("finished the interrupted replacement of " + target);
      }
    } catch (const std::exception& failure) {
      // Both versions stay where they are for the next run to try again.
      log.tolerated("Failed to finish the interrupted replacement: ", failure);
      continue;
    }
    bool taken = false;
    // The mark first: it must never stand beside a folder whose removal is
    // cut short.
    for (const std::string& leftover :
         {Platform::wholeMarkName(name), Platform::setAsideName(name), name}) {
      try {
        platform.removeAll(leftover);
      } catch (const std::exception& failure) {
        // What resists (a folder in it belongs to another account) is passed
        // over, and tried again at the next run.
        log.tolerated("Failed to remove what an earlier run left: ", failure);
        taken = true;
      }
    }
    if (!taken && free.empty()) free = name;
  }
  if (free.empty()) {
    fail("Failed to find a free staging directory: " + base + " and " +
         std::to_string(kSwapNames - 1) + " more are taken");
  }
  return free;
}

}  // namespace

Locations Locations::of(const Platform& platform) {
  return {platform.installDirectory(), platform.installSwapDirectory(),
          platform.configDirectory(),  platform.configSwapDirectory(),
          platform.tempDirectory(),    platform.lockFile()};
}

Locations Locations::below(const std::string& root) {
  const std::string support = root + "/home/Library/Application Support";
  return {root + "/Applications/Veltra.app/",
          root + "/Applications/.Veltra.app.new",
          support + "/veltra/",
          support + "/.veltra.new",
          root + "/tmp/",
          root + "/Applications/.Veltra.app.lock"};
}

void Locations::clearSwapFolders(const Platform& platform, InstallerLog& log) {
  installSwapDirectory = clearSwapNames(platform, log, installSwapDirectory, installDirectory);
  configSwapDirectory = clearSwapNames(platform, log, configSwapDirectory, configDirectory);
}

}  // namespace veltra
