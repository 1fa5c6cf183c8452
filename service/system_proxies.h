#pragma once

#include <memory>

#include "service/proxy_route.h"

namespace veltra {

// The proxies that this system's settings name for the installation, as
// its own programs follow them:
// - on the Mac, the environment's proxy variables when they name a proxy
//   (a program started from a terminal), else the network settings of the
//   network in use (the HTTPS proxy with its exceptions and "exclude simple
//   host names", or an automatic configuration: a PAC address, or one the
//   system discovers, run by the system for each address), read at the
//   first address asked for, so after what the installation changed
//   before (the predecessor's proxies);
// - elsewhere, the environment, exactly as libcurl reads it
//   (routeFromEnvironment).
// Thread: the one that asks (the installation's).
std::unique_ptr<ProxySource> systemProxies();

}  // namespace veltra
