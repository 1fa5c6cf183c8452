#pragma once

#include <string>

#include "app/installation/locations.h"
#include "install/launch_configuration.h"
#include "install/platform.h"
#include "tests/support/temp_dir.h"

namespace veltra {

// An earlier installation at `locations`: a bundle of other files (its
// product `product`, and an old.txt), and its launch.json for `agent`, at
// version 1.0.0, with a settings file beside it.
inline void installEarlier(const Locations& locations, const std::string& agent,
                           const std::string& product) {
  const Platform platform;
  platform.createDirectories(locations.installDirectory + "Contents/MacOS");
  writeFile(locations.installDirectory + "Contents/MacOS/Veltra", product);
  writeFile(locations.installDirectory + "Contents/old.txt", "from before\n");
  LaunchConfiguration earlier;
  earlier.id = agent;
  earlier.platform = "darwin-x64";
  earlier.channel = "stable";
  earlier.version = "1.0.0";
  earlier.location = locations.installDirectory;
  earlier.executable = "Contents/MacOS/Veltra";
  earlier.write(platform, locations.configDirectory);
  writeFile(locations.configDirectory + "settings.json", "{}\n");
}

}  // namespace veltra
