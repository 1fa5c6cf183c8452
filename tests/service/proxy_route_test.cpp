// The route to an address: which proxy, if any, the environment names (and
// libcurl itself, with the same environment, as the reference), and which
// the Mac's settings name, exceptions and automatic configurations
// included.

#include "service/proxy_route.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/posix_owners.h"

namespace veltra {

namespace {

TEST(ProxyRouteTest, AProxyAddressAsLibcurlReadsIt) {
  const struct {
    const char* address;
    const char* shown;  // "" for a direct route
    const char* host;
    long port;
    bool resolvesTarget;
    bool hasCredentials;
  } rows[] = {
      {"", "", "", 0, false, false},
      // No scheme is http; no port is libcurl's 1080 (443 for https).
      {"proxy.corp.example", "http://proxy.corp.example:1080", "proxy.corp.example", 1080, false,
       false},
      {"proxy.corp.example:3128", "http://proxy.corp.example:3128", "proxy.corp.example", 3128,
       false, false},
      {"https://proxy.corp.example", "https://proxy.corp.example:443", "proxy.corp.example", 443,
       false, false},
      // The password never shows.
      {"http://alice:s3cret@proxy.corp.example:3128", "http://proxy.corp.example:3128",
       "proxy.corp.example", 3128, false, true},
      {"http://alice@proxy.corp.example:3128", "http://proxy.corp.example:3128",
       "proxy.corp.example", 3128, false, true},
      // SOCKS proxies that take addresses, not names.
      {"socks5://10.0.0.1:1080", "socks5://10.0.0.1:1080", "10.0.0.1", 1080, true, false},
      {"socks4://gate:9050", "socks4://gate:9050", "gate", 9050, true, false},
      {"socks5h://gate:9050", "socks5h://gate:9050", "gate", 9050, false, false},
      {"socks4a://gate:9050", "socks4a://gate:9050", "gate", 9050, false, false},
      {"http://[::1]:3128", "http://[::1]:3128", "[::1]", 3128, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    const ProxyRoute route = proxyRouteOf(row.address);
    EXPECT_EQ(route.direct(), std::string(row.address).empty());
    EXPECT_EQ(route.proxy, row.address);
    EXPECT_EQ(route.shown, row.shown);
    EXPECT_EQ(route.host, row.host);
    EXPECT_EQ(route.port, row.port);
    EXPECT_EQ(route.resolvesTarget, row.resolvesTarget);
    EXPECT_EQ(route.hasCredentials, row.hasCredentials);
    EXPECT_FALSE(route.ownCredentials);
  }
}

// The environment's rows: the variables set (an empty value counts as
// unset), the address, and which proxy goes: "A", "B" or "" (directly).
// Proxy A listens at kA, B at kB, the hosts at kHost (see the reference).
struct EnvironmentRow {
  const char* what;
  std::map<std::string, std::string> variables;
  std::string host;  // of https://host:port/
  const char* through;
};

const char kA[] = "http://127.0.0.1:PORTA";
const char kB[] = "http://127.0.0.1:PORTB";

std::vector<EnvironmentRow> environmentRows() {
  return {
      {"nothing set", {}, "launch.test", ""},
      {"https_proxy", {{"https_proxy", kA}}, "launch.test", "A"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", kA}}, "launch.test", "A"},
      {"the lower case first", {{"https_proxy", kA}, {"HTTPS_PROXY", kB}}, "launch.test", "A"},
      {"an empty one is not set", {{"https_proxy", ""}, {"HTTPS_PROXY", kB}}, "launch.test", "B"},
      {"all_proxy", {{"all_proxy", kA}}, "launch.test", "A"},
      {"ALL_PROXY", {{"ALL_PROXY", kB}}, "launch.test", "B"},
      {"https_proxy before all_proxy",
       {{"all_proxy", kA}, {"https_proxy", kB}},
       "launch.test",
       "B"},
      // http_proxy is for http addresses only.
      {"http_proxy", {{"http_proxy", kA}}, "launch.test", ""},
      {"no_proxy names the host",
       {{"https_proxy", kA}, {"no_proxy", "launch.test"}},
       "launch.test",
       ""},
      {"NO_PROXY", {{"https_proxy", kA}, {"NO_PROXY", "launch.test"}}, "launch.test", ""},
      {"no_proxy before NO_PROXY",
       {{"https_proxy", kA}, {"no_proxy", "other.test"}, {"NO_PROXY", "launch.test"}},
       "launch.test",
       "A"},
      {"no_proxy everything", {{"https_proxy", kA}, {"no_proxy", "*"}}, "launch.test", ""},
      {"a domain", {{"https_proxy", kA}, {"no_proxy", "test"}}, "launch.test", ""},
      {"a domain with a leading dot",
       {{"https_proxy", kA}, {"no_proxy", ".test"}},
       "launch.test",
       ""},
      {"another case", {{"https_proxy", kA}, {"no_proxy", "LAUNCH.Test"}}, "launch.test", ""},
      {"not a domain's tail", {{"https_proxy", kA}, {"no_proxy", "unch.test"}}, "launch.test", "A"},
      {"a list with blanks",
       {{"https_proxy", kA}, {"no_proxy", "a.test , launch.test"}},
       "launch.test",
       ""},
      {"a list with empty entries",
       {{"https_proxy", kA}, {"no_proxy", ",,launch.test,"}},
       "launch.test",
       ""},
      {"blanks separate too",
       {{"https_proxy", kA}, {"no_proxy", "a.test launch.test"}},
       "launch.test",
       ""},
      {"a trailing dot", {{"https_proxy", kA}, {"no_proxy", "launch.test."}}, "launch.test", ""},
      {"'*' within a list is no wildcard",
       {{"https_proxy", kA}, {"no_proxy", "a.test,*"}},
       "launch.test",
       "A"},
      {"an address", {{"https_proxy", kA}, {"no_proxy", "127.0.0.1"}}, "127.0.0.1", ""},
      {"an address range", {{"https_proxy", kA}, {"no_proxy", "127.0.0.0/8"}}, "127.0.0.1", ""},
      {"another range", {{"https_proxy", kA}, {"no_proxy", "10.0.0.0/8"}}, "127.0.0.1", "A"},
      {"a name does not name an address",
       {{"https_proxy", kA}, {"no_proxy", "localhost"}},
       "127.0.0.1",
       "A"},
  };
}

// A variable's value with the ports of the test's proxies in it.
std::string withPorts(std::string value, int portA, int portB) {
  for (const auto& [name, port] : {std::pair<std::string, int>{"PORTA", portA}, {"PORTB", portB}}) {
    const auto at = value.find(name);
    if (at != std::string::npos) value.replace(at, name.size(), std::to_string(port));
  }
  return value;
}

const char* const kVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                  "no_proxy",    "NO_PROXY",    "http_proxy"};

// A port on loopback that takes connections and never answers.
class Listener {
 public:
  Listener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket_ || bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(socket_.get(), 16) != 0 ||
        getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  int port() const { return port_; }

 private:
  FileDescriptor socket_;
  int port_ = 0;
};

// The reference: libcurl itself, given the same environment and no proxy
// of the installer's, connects where the route says (the port it reached).
TEST(ProxyRouteTest, LibcurlTakesTheSameRouteWithTheSameEnvironment) {
  const Listener proxyA;
  const Listener proxyB;
  const Listener host;
  for (const auto& row : environmentRows()) {
    SCOPED_TRACE(row.what);
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : row.variables) {
      setenv(name.c_str(), withPorts(value, proxyA.port(), proxyB.port()).c_str(), 1);
    }
    const std::string address =
        "https://" + row.host + ":" + std::to_string(host.port()) + "/v1/launch/install";
    const ProxyRoute route = routeFromEnvironment(ProxyEnvironment::current(), address);

    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    const std::string resolve = row.host + ":" + std::to_string(host.port()) + ":127.0.0.1";
    curl_slist* names = curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, names);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 100L);
    curl_easy_perform(curl);
    long reached = 0;
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &reached);
    curl_easy_cleanup(curl);
    curl_slist_free_all(names);

    const std::string through = row.through;
    const long expected = through.empty()  ? host.port()
                          : through == "A" ? proxyA.port()
                                           : proxyB.port();
    EXPECT_EQ(reached, expected) << "libcurl";
    EXPECT_EQ(route.direct() ? host.port() : route.port, reached) << "the route";
  }
  for (const char* name : kVariables) unsetenv(name);
}

TEST(ProxyRouteTest, TheSystemsSettingsNameTheProxy) {
  SystemProxySettings manual;
  manual.httpsEnabled = true;
  manual.httpsHost = "proxy.corp.example";
  manual.httpsPort = 3128;
  SystemProxySettings excepted = manual;
  excepted.exceptions = {"*.local",      "169.254/16", " intranet.corp.example ",
                         ".lab.example", "10.0.0.0/8", "*.internal*"};
  excepted.excludeSimpleHostnames = true;
  SystemProxySettings automatic = manual;
  automatic.automatic = true;
  using Kind = PacEntry::Kind;
  const std::vector<PacEntry> proxyThenDirect = {{Kind::kHttp, "pac-proxy.corp.example", 8080},
                                                 {Kind::kDirect, "", 0}};
  const std::vector<PacEntry> directFirst = {{Kind::kDirect, "", 0},
                                             {Kind::kHttp, "pac-proxy.corp.example", 8080}};
  const std::vector<PacEntry> socksAfterUnusable = {{Kind::kHttp, "", 0},
                                                    {Kind::kSocks, "gate.corp.example", 1080}};
  const std::vector<PacEntry> https = {{Kind::kHttps, "secure.corp.example", 443}};
  const std::vector<PacEntry> nothing = {};

  const struct {
    const char* what;
    const SystemProxySettings& settings;
    std::string host;
    std::optional<std::vector<PacEntry>> pac;
    const char* shown;  // "" for directly
    const char* note;
  } rows[] = {
      {"no proxy set", SystemProxySettings(), "launch.veltra.example", std::nullopt, "", ""},
      {"the HTTPS proxy", manual, "launch.veltra.example", std::nullopt,
       "http://proxy.corp.example:3128", ""},
      {"a simple host name, not excluded", manual, "intranet", std::nullopt,
       "http://proxy.corp.example:3128", ""},
      {"a simple host name, excluded", excepted, "intranet", std::nullopt, "", ""},
      {"a wildcard", excepted, "printer.local", std::nullopt, "", ""},
      {"not the wildcard's", excepted, "local.example", std::nullopt,
       "http://proxy.corp.example:3128", ""},
      {"a host, blanks around it", excepted, "intranet.corp.example", std::nullopt, "", ""},
      {"a host in another case", excepted, "InTraNet.Corp.Example", std::nullopt, "", ""},
      {"not that host's neighbour", excepted, "extranet.corp.example", std::nullopt,
       "http://proxy.corp.example:3128", ""},
      {"a domain with its dot", excepted, "build.lab.example", std::nullopt, "", ""},
      {"a wildcard inside", excepted, "svc.internal.corp", std::nullopt, "", ""},
      {"an abbreviated range", excepted, "169.254.12.1", std::nullopt, "", ""},
      {"a range", excepted, "10.1.2.3", std::nullopt, "", ""},
      {"outside the ranges", excepted, "11.1.2.3", std::nullopt, "http://proxy.corp.example:3128",
       ""},
      {"a PAC answer: its first proxy", automatic, "launch.veltra.example", proxyThenDirect,
       "http://pac-proxy.corp.example:8080", ""},
      {"a PAC answer: DIRECT first", automatic, "launch.veltra.example", directFirst, "", ""},
      {"a PAC answer: the first usable entry", automatic, "launch.veltra.example",
       socksAfterUnusable, "socks5h://gate.corp.example:1080", ""},
      {"a PAC answer: an HTTPS proxy", automatic, "launch.veltra.example", https,
       "https://secure.corp.example:443", ""},
      {"a PAC answer that names nothing", automatic, "launch.veltra.example", nothing, "",
       "the automatic proxy configuration named no proxy: connecting directly"},
      // The manual proxy does not stand in for a configuration that failed.
      {"a PAC that could not be loaded or run", automatic, "launch.veltra.example", std::nullopt,
       "", "the automatic proxy configuration could not be used: connecting directly"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const ProxyRoute route =
        routeFromSettings(row.settings, "https://" + row.host + "/v1/launch/install", row.pac);
    EXPECT_EQ(route.shown, row.shown);
    EXPECT_EQ(route.note, row.note);
    // The logged-in user's own credentials answer the system's proxies.
    EXPECT_EQ(route.ownCredentials, !route.direct());
    EXPECT_FALSE(route.resolvesTarget);
  }
}

}  // namespace

}  // namespace veltra
