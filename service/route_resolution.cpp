/*
 * Looks up the names a request needs before it is sent, and turns the addresses into lines of the
 * form libcurl's CURLOPT_RESOLVE takes. The route decides which names are collected, the proxy's
 * before the target's; numeric hosts are skipped. The others are looked up one after another,
 * while the calling thread waits in short slices so that it can time out or be called off. The
 * first failure ends the work and is left in the result with its curl code and text.
 */
#include "service/route_resolution.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "service/name_resolution.h"
#include "service/wake_pipe.h"

namespace veltra {

namespace {

// The longest wait without calling stillWanted.
constexpr std::chrono::milliseconds kLongestWait{50};

// A bracket marks an IPv6 address, since hosts arrive here in URL form.
bool isNumeric(const std::string& host) {
  in_addr ipv4;
  return host[0] == '[' || inet_pton(AF_INET, host.c_str(), &ipv4) == 1;
}

// Resolves `named`; fills `resolution`'s failure, or adds its line.
void resolveName(const NamedHost& named, CURLcode unresolved, std::chrono::milliseconds timeout,
                 WakePipe& wake, bool (*stillWanted)(void*), void* data,
                 RouteResolution& resolution) {
  std::unique_ptr<NameResolution> lookup;
  try {
    lookup = std::make_unique<NameResolution>(named.host);
  } catch (const std::exception&) {
    // Not fatal: the library resolves it itself, as it can.
    return;
  }
  // The deadline is set anew for each name, so a route that needs both proxy and target can take
  // up to twice the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!lookup->done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      resolution.result = CURLE_OPERATION_TIMEDOUT;
      resolution.failure =
          "Resolving timed out after " + std::to_string(timeout.count()) + " milliseconds";
      return;
    }
    // The cast above cuts off part of a millisecond: 20.7 ms left reads as 20, so waiting 21
    // avoids waking just short of the deadline.
    wake.wait(std::min(left + std::chrono::milliseconds(1), kLongestWait), lookup->descriptor());
    // Checked before stillWanted, so an answer that came during the wait is still used.
    if (lookup->done()) break;
    if (!stillWanted(data)) {
      // Abandoned with the object; its thread ends by itself.
      resolution.result = CURLE_ABORTED_BY_CALLBACK;
      resolution.failure = "Callback aborted";
      return;
    }
  }
  const std::vector<std::string> addresses = lookup->addresses();
  if (addresses.empty()) {
    resolution.result = unresolved;
    const char* what = unresolved == CURLE_COULDNT_RESOLVE_PROXY ? "proxy" : "host";
    resolution.failure = std::string("Could not resolve ") + what + ": " + named.host;
    return;
  }
  std::string line = named.key + ":";
  for (std::size_t index = 0; index < addresses.size(); ++index) {
    if (index > 0) line += ",";
    const bool ipv6 = addresses[index].find(':') != std::string::npos;
    line += ipv6 ? "[" + addresses[index] + "]" : addresses[index];
  }
  resolution.lines.push_back(std::move(line));
}

}  // namespace

std::optional<NamedHost> httpsHostOf(const std::string& address) {
  struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  struct PartDeleter {
    void operator()(char* part) const { curl_free(part); }
  };
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK) text = nullptr;
    return std::unique_ptr<char, PartDeleter>(text);
  };
  const auto scheme = part(CURLUPART_SCHEME, 0);
  const auto host = part(CURLUPART_HOST, 0);
  // With this flag an address that names no port still yields "443", so the key always has its
  // port.
  const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || !equalsIgnoringAsciiCase(scheme.get(), "https") ||
      host.get()[0] == '\0') {
    return std::nullopt;
  }
  NamedHost named;
  named.host = host.get();
  named.key = named.host + ":" + port.get();
  named.numeric = isNumeric(named.host);
  return named;
}

RouteResolution resolveRoute(const ProxyRoute& route, const std::string& address,
                             std::chrono::milliseconds timeout, WakePipe& wake,
                             bool (*stillWanted)(void*), void* data) {
  RouteResolution resolution;
  std::vector<std::pair<NamedHost, CURLcode>> names;
  if (!route.direct() && !route.host.empty()) {
    NamedHost proxy;
    proxy.host = route.host;
    proxy.key = route.host + ":" + std::to_string(route.port);
    proxy.numeric = isNumeric(proxy.host);
    names.emplace_back(proxy, CURLE_COULDNT_RESOLVE_PROXY);
  }
  const std::optional<NamedHost> target = httpsHostOf(address);
  // An http proxy needs only its own name looked up, a socks5 one both names, and a direct route
  // just the target's.
  if (target && (route.direct() || route.resolvesTarget)) {
    names.emplace_back(*target, CURLE_COULDNT_RESOLVE_HOST);
  }
  for (const auto& [named, unresolved] : names) {
    if (named.numeric) continue;
    resolveName(named, unresolved, timeout, wake, stillWanted, data, resolution);
    // Stopping here keeps a later name from overwriting the failure.
    if (resolution.result != CURLE_OK) break;
  }
  return resolution;
}

}  // namespace veltra
