#include "service/proxy_route.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/text.h"

namespace veltra {

namespace {

// libcurl's ports for a proxy address that names none.
constexpr long kDefaultProxyPort = 1080;
constexpr long kDefaultHttpsProxyPort = 443;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct PartDeleter {
  void operator()(char* part) const { curl_free(part); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Part = std::unique_ptr<char, PartDeleter>;

Part partOf(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) text = nullptr;
  return Part(text);
}

// The host of the https `address`, as libcurl compares it with no_proxy
// (an IPv6 address in brackets); "" when it has none.
std::string hostOf(const std::string& address) {
  const Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return "";
  const Part host = partOf(url.get(), CURLUPART_HOST);
  return host ? std::string(host.get()) : std::string();
}

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// An IPv4 address as a number, from text that inet_pton takes.
std::optional<std::uint32_t> ipv4Of(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

// Whether `address` lies in the range of `network` with `bits` leading bits
// (0: the whole address), as libcurl compares no_proxy's IPv4 entries.
bool inIpv4Range(const std::string& address, const std::string& network, unsigned bits) {
  const auto host = ipv4Of(address);
  const auto check = ipv4Of(network);
  if (!host || !check || bits > 32) return false;
  if (bits == 0 || bits == 32) return *host == *check;
  const std::uint32_t mask = 0xFFFFFFFFu << (32 - bits);
  return ((*host ^ *check) & mask) == 0;
}

bool inIpv6Range(const std::string& address, const std::string& network, unsigned bits) {
  unsigned char host[16];
  unsigned char check[16];
  if (bits == 0) bits = 128;
  if (bits > 128 || inet_pton(AF_INET6, address.c_str(), host) != 1 ||
      inet_pton(AF_INET6, network.c_str(), check) != 1) {
    return false;
  }
  const unsigned bytes = bits / 8;
  const unsigned rest = bits % 8;
  if (std::memcmp(host, check, bytes) != 0) return false;
  return rest == 0 || ((host[bytes] ^ check[bytes]) & (0xFF << (8 - rest)) & 0xFF) == 0;
}

// Whether libcurl's no_proxy list names `host`: "*" alone names every host;
// otherwise entries separated by commas or blanks name a host or a
// domain (a leading and a trailing dot ignored, any letter case), or, for
// an address, an address or a range ("10.0.0.0/8", "::1").
bool noProxyNames(const std::string& list, std::string host) {
  if (host.empty() || list.empty()) return false;
  if (list == "*") return true;
  enum class Kind { kName, kIpv4, kIpv6 } kind = Kind::kName;
  if (host.front() == '[') {
    const auto end = host.find(']');
    if (end == std::string::npos) return false;
    host = host.substr(1, end - 1);
    kind = Kind::kIpv6;
  } else if (ipv4Of(host)) {
    kind = Kind::kIpv4;
  } else if (host.back() == '.') {
    host.pop_back();
  }
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && isBlank(list[at])) ++at;
    const std::size_t start = at;
    while (at < list.size() && !isBlank(list[at]) && list[at] != ',') ++at;
    std::string_view token(list.data() + start, at - start);
    if (!token.empty()) {
      if (kind == Kind::kName) {
        if (token.back() == '.') token.remove_suffix(1);
        if (!token.empty() && token.front() == '.') token.remove_prefix(1);
        if (token.size() == host.size()) {
          if (equalsIgnoringAsciiCase(token, host)) return true;
        } else if (token.size() < host.size()) {
          const std::size_t tail = host.size() - token.size();
          if (host[tail - 1] == '.' &&
              equalsIgnoringAsciiCase(std::string_view(host).substr(tail), token)) {
            return true;
          }
        }
      } else {
        std::string network(token);
        unsigned bits = 0;
        const auto slash = network.find('/');
        if (slash != std::string::npos) {
          bits = static_cast<unsigned>(std::atoi(network.c_str() + slash + 1));
          network.resize(slash);
        }
        if (kind == Kind::kIpv6 ? inIpv6Range(host, network, bits)
                                : inIpv4Range(host, network, bits)) {
          return true;
        }
      }
    }
    // Commas and blanks, any number of them, separate the entries.
    while (at < list.size() && (isBlank(list[at]) || list[at] == ',')) ++at;
  }
  return false;
}

// "*" in `pattern` stands for any run of characters; letters in any case.
bool globMatches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lowered(pattern.substr(p, 1)) == lowered(text.substr(t, 1))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// An exception of the system's settings that is an IPv4 address or range,
// as the Mac writes them ("169.254/16", "10.0.0.0/8", "192.168.1.1"): the
// octets given, the rest 0, and as many bits as the octets given when no
// length is.
bool exceptionRangeNames(const std::string& exception, const std::string& host) {
  std::string network = exception;
  int bits = -1;
  const auto slash = network.find('/');
  if (slash != std::string::npos) {
    const std::string length = network.substr(slash + 1);
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::atoi(length.c_str());
    network.resize(slash);
  }
  if (network.empty() || network.find_first_not_of("0123456789.") != std::string::npos) {
    return false;
  }
  int octets = 1;
  for (const char c : network) octets += c == '.' ? 1 : 0;
  if (octets > 4) return false;
  if (bits < 0) bits = 8 * octets;
  for (int i = octets; i < 4; ++i) network += ".0";
  return ipv4Of(host) && inIpv4Range(host, network, static_cast<unsigned>(bits));
}

bool exceptionNames(std::string exception, const std::string& host) {
  exception = std::string(trimBlanks(exception));
  if (exception.empty()) return false;
  if (exceptionRangeNames(exception, host)) return true;
  // ".example.com" names the domain's hosts, as "*.example.com" does.
  if (exception.front() == '.') exception = "*" + exception;
  return globMatches(exception, host);
}

ProxyRoute throughProxy(const PacEntry& entry) {
  const char* scheme = "http://";
  if (entry.kind == PacEntry::Kind::kHttps) scheme = "https://";
  // The system's SOCKS proxies are handed names, not addresses.
  if (entry.kind == PacEntry::Kind::kSocks) scheme = "socks5h://";
  const bool ipv6 = entry.host.find(':') != std::string::npos && entry.host.front() != '[';
  const std::string host = ipv6 ? "[" + entry.host + "]" : entry.host;
  return proxyRouteOf(scheme + host + ":" + std::to_string(entry.port));
}

}  // namespace

ProxyRoute proxyRouteOf(const std::string& address) {
  ProxyRoute route;
  if (address.empty()) return route;
  route.proxy = address;
  // Without a scheme, libcurl takes a proxy for an http one.
  const std::string full = address.find("://") == std::string::npos ? "http://" + address : address;
  const Url url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    // Not an address libcurl can read: it says so when it tries.
    route.shown = "(a proxy address that cannot be read)";
    return route;
  }
  const Part scheme = partOf(url.get(), CURLUPART_SCHEME);
  const Part host = partOf(url.get(), CURLUPART_HOST);
  const Part port = partOf(url.get(), CURLUPART_PORT);
  const Part user = partOf(url.get(), CURLUPART_USER);
  const std::string kind = scheme ? lowered(scheme.get()) : "http";
  route.host = host ? host.get() : "";
  route.port =
      port ? std::atol(port.get()) : (kind == "https" ? kDefaultHttpsProxyPort : kDefaultProxyPort);
  route.resolvesTarget = kind == "socks4" || kind == "socks5";
  route.hasCredentials = static_cast<bool>(user);
  route.shown = kind + "://" + route.host + ":" + std::to_string(route.port);
  return route;
}

ProxyEnvironment ProxyEnvironment::current() {
  // An empty variable counts as one that is not set.
  const auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  const auto either = [&](const char* lower, const char* upper) {
    auto value = variable(lower);
    return value ? value : variable(upper);
  };
  ProxyEnvironment environment;
  environment.httpsProxy = either("https_proxy", "HTTPS_PROXY");
  environment.allProxy = either("all_proxy", "ALL_PROXY");
  environment.noProxy = either("no_proxy", "NO_PROXY");
  return environment;
}

bool ProxyEnvironment::namesProxy() const {
  const std::string& chosen = httpsProxy ? *httpsProxy : allProxy.value_or("");
  return !chosen.empty();
}

ProxyRoute routeFromEnvironment(const ProxyEnvironment& environment, const std::string& address) {
  if (environment.noProxy && noProxyNames(*environment.noProxy, hostOf(address))) {
    return ProxyRoute();
  }
  const std::string& chosen =
      environment.httpsProxy ? *environment.httpsProxy : environment.allProxy.value_or("");
  return proxyRouteOf(chosen);
}

ProxyRoute routeFromSettings(const SystemProxySettings& settings, const std::string& address,
                             const std::optional<std::vector<PacEntry>>& pacAnswer) {
  if (settings.automatic) {
    ProxyRoute route;
    if (!pacAnswer) {
      route.note = "the automatic proxy configuration could not be used: connecting directly";
      return route;
    }
    for (const PacEntry& entry : *pacAnswer) {
      if (entry.kind == PacEntry::Kind::kDirect) return route;
      if (!entry.host.empty() && entry.port > 0) {
        route = throughProxy(entry);
        route.ownCredentials = true;
        return route;
      }
    }
    route.note = "the automatic proxy configuration named no proxy: connecting directly";
    return route;
  }
  if (!settings.httpsEnabled || settings.httpsHost.empty()) return ProxyRoute();
  std::string host = hostOf(address);
  if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
  const bool simple = host.find('.') == std::string::npos && host.find(':') == std::string::npos;
  if (settings.excludeSimpleHostnames && simple) return ProxyRoute();
  for (const std::string& exception : settings.exceptions) {
    if (exceptionNames(exception, host)) return ProxyRoute();
  }
  PacEntry manual;
  manual.kind = PacEntry::Kind::kHttp;
  manual.host = settings.httpsHost;
  manual.port = settings.httpsPort > 0 ? settings.httpsPort : 80;
  ProxyRoute route = throughProxy(manual);
  route.ownCredentials = true;
  return route;
}

}  // namespace veltra
