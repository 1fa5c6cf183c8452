#pragma once

#include <string>

namespace veltra {

// The platform this installer installs for, as the launch service names it:
// sent with every request, part of the user agent, and kept in launch.json.
inline constexpr char kLaunchPlatform[] = "darwin-x64";

// What the installer calls itself in the user agent of its requests, after
// the library's version (HttpClient::init): "Veltra/darwin-x64".
inline std::string userAgentProduct() {
  return std::string("Veltra/") + kLaunchPlatform;
}

}  // namespace veltra
