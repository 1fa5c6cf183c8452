#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "service/proxy_route.h"

namespace veltra {

class WakePipe;

// A host as libcurl resolves it: its name, and "host:port" as libcurl's
// list of resolved names keys it.
struct NamedHost {
  std::string host;
  std::string key;
  bool numeric = false;  // an IP address: nothing to resolve
};

// The host of `address` when it is an https address (a missing port is
// 443); nullopt otherwise (the library then refuses or fails it by itself).
std::optional<NamedHost> httpsHostOf(const std::string& address);

// What resolving a route's names came to.
struct RouteResolution {
  CURLcode result = CURLE_OK;
  // On a failure, the library's own words: "Could not resolve host: ...",
  // "Could not resolve proxy: ...", "Resolving timed out after N
  // milliseconds", "Callback aborted".
  std::string failure;
  // Lines for libcurl's CURLOPT_RESOLVE: "host:port:address,address", IPv6
  // addresses in brackets. A name whose resolution could not be started is
  // left out, for the library to resolve as it can.
  std::vector<std::string> lines;
};

// Resolves the names that the route to the https `address` needs resolved
// here, one after the other: the proxy's, and the host's only where no
// proxy is handed its name (a direct route, or a SOCKS proxy that takes
// addresses); a name that a proxy will reach is never resolved here. Each
// name is resolved by the system on a thread that nobody waits for
// (NameResolution) and may take `timeout`. The caller waits meanwhile, but
// never longer than 50 ms without calling `stillWanted`, and at once when
// `wake` wakes; once that says false, the resolution is abandoned
// ("Callback aborted") and its thread ends by itself.
RouteResolution resolveRoute(const ProxyRoute& route, const std::string& address,
                             std::chrono::milliseconds timeout, WakePipe& wake,
                             bool (*stillWanted)(void*), void* data);

}  // namespace veltra
