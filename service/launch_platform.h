#pragma once

namespace veltra {

// The platform this installer installs for, as the launch service names it:
// sent with every request, part of the user agent, and kept in launch.json.
inline constexpr char kLaunchPlatform[] = "darwin-x64";

}  // namespace veltra
