#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltra {

// How a request reaches its host: directly, or through a proxy. The choice
// is made here, for every address (and every redirect to another host), so
// that the client knows which names it must resolve itself: the proxy's
// only, never a host that the proxy reaches by name.
struct ProxyRoute {
  // The proxy as libcurl takes it: "scheme://[user[:password]@]host[:port]";
  // "" for a direct connection.
  std::string proxy;
  // The proxy without its credentials, for the log and for messages:
  // "http://proxy.corp.example:3128"; "" for a direct connection.
  std::string shown;
  // The proxy's host (an IPv6 address in brackets) and port, which the
  // client resolves as libcurl would connect to them.
  std::string host;
  long port = 0;
  // A SOCKS4 or SOCKS5 proxy (not socks4a, not socks5h): it is handed the
  // target's address, so the target's name is resolved here too.
  bool resolvesTarget = false;
  // The address carries a user name (and password).
  bool hasCredentials = false;
  // Where it carries none, the proxy may be answered with the logged-in
  // user's own credentials (a Kerberos ticket), as the system's own
  // programs do.
  bool ownCredentials = false;
  // Why the route is not what the settings ask for, for the log ("" when
  // it is): an automatic configuration that could not be loaded or run.
  std::string note;

  bool direct() const { return proxy.empty(); }
};

// The route through the proxy at `address`, as libcurl reads a proxy
// address: a missing scheme is http, a missing port 1080 (443 for an https
// proxy). A direct route for an empty address.
ProxyRoute proxyRouteOf(const std::string& address);

// The environment's proxy variables, as libcurl reads them for an https
// address: https_proxy (then HTTPS_PROXY), else all_proxy (then ALL_PROXY),
// and no_proxy (then NO_PROXY). nullopt for one that is not set or empty
// (which libcurl takes as not set).
struct ProxyEnvironment {
  std::optional<std::string> httpsProxy;
  std::optional<std::string> allProxy;
  std::optional<std::string> noProxy;

  // The process's own environment.
  static ProxyEnvironment current();
  // Whether it names a proxy at all.
  bool namesProxy() const;
};

// The route to the https `address` that libcurl would take with this
// environment: direct when no_proxy names its host ("*", a host or domain,
// an IPv4 or IPv6 address or range), else the proxy named (none when the
// variable is empty).
ProxyRoute routeFromEnvironment(const ProxyEnvironment& environment, const std::string& address);

// One proxy that an automatic configuration (a PAC file) answers for an
// address, in its order: "PROXY host:port" (kHttp, which tunnels an https
// address with CONNECT, as the Mac's CFNetwork calls it kCFProxyTypeHTTPS),
// "HTTPS host:port" (kHttps: a proxy spoken to over TLS itself), "SOCKS
// host:port", "DIRECT".
struct PacEntry {
  enum class Kind { kDirect, kHttp, kHttps, kSocks };
  Kind kind = Kind::kDirect;
  std::string host;
  long port = 0;
};

// A system's proxy settings, as the Mac's network settings hold them for
// the network in use.
struct SystemProxySettings {
  // The HTTPS proxy ("Secure web proxy").
  bool httpsEnabled = false;
  std::string httpsHost;
  long httpsPort = 0;
  // "Bypass proxy settings for these hosts and domains": host names, with
  // "*" as a wildcard ("*.local"), and IPv4 addresses or ranges
  // ("169.254/16", "10.0.0.0/8").
  std::vector<std::string> exceptions;
  // "Exclude simple hostnames": a name without a dot goes directly.
  bool excludeSimpleHostnames = false;
  // An automatic configuration: a PAC address, or one that the system
  // discovers. When there is one, its answer decides, not the proxy above.
  bool automatic = false;
};

// The route to the https `address` under `settings`. With an automatic
// configuration, `pacAnswer` is what it answered for the address: its
// first entry that can be used decides; an answer that could not be had
// (nullopt: the file could not be loaded or run) or that names nothing
// usable goes directly, which the route's note says.
ProxyRoute routeFromSettings(const SystemProxySettings& settings, const std::string& address,
                             const std::optional<std::vector<PacEntry>>& pacAnswer = std::nullopt);

// Where the proxies for each address come from: the system's settings on
// the Mac, the environment elsewhere (systemProxies()).
class ProxySource {
 public:
  virtual ~ProxySource() = default;
  // The route to the https `address`. `stillWanted` is called while an
  // answer takes time (an automatic configuration loaded from the
  // network); once it says false, the source gives up, and the route is
  // direct. Never throws.
  virtual ProxyRoute routeFor(const std::string& address, bool (*stillWanted)(void*),
                              void* data) noexcept = 0;
};

}  // namespace veltra
