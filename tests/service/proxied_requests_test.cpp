// Requests through a proxy, as on a corporate network: the proxy is the only
// one that knows the service's name (this machine cannot resolve it), may
// ask for a user name and password, and a redirect to another host takes
// that host's own route.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/agent_registration.h"
#include "service/http_client.h"
#include "service/launch_messages.h"
#include "service/launch_platform.h"
#include "service/proxy_route.h"
#include "tests/service/service_test.h"
#include "tests/support/expect_failure.h"
#include "tests/support/launch_service_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca_authority.h"

namespace veltra {

namespace {

// Names that only the proxy knows.
constexpr char kServiceName[] = "launch.veltra.example";
constexpr char kDownloadName[] = "downloads.veltra.example";

const TestCertificateAuthority& proxiedAuthority() {
  static const TestCertificateAuthority authority(testCaScript(),
                                                  {kServiceName, kDownloadName, "localhost"});
  return authority;
}

// The test's proxy (tests/support/connect_proxy.py), tunnelling both names
// to loopback.
class TestProxy {
 public:
  explicit TestProxy(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(VELTRA_SOURCE_DIR) + "/tests/support/connect_proxy.py",
        "--port-file",
        dir_ / "port",
        "--log",
        dir_ / "requests.log",
        "--map",
        std::string(kServiceName) + "=127.0.0.1",
        "--map",
        std::string(kDownloadName) + "=127.0.0.1"};
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = std::make_unique<BackgroundProcess>(argv, std::map<std::string, std::string>{},
                                                   dir_ / "output.txt");
    port_ = process_->waitForPort(dir_ / "port");
  }

  int port() const { return port_; }
  // "http://[credentials@]127.0.0.1:<port>"
  std::string address(const std::string& credentials = "") const {
    return "http://" + (credentials.empty() ? "" : credentials + "@") +
           "127.0.0.1:" + std::to_string(port_);
  }
  // Every request it saw: {"request": ..., "answer": ..., "authorized": ...}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> seen;
    std::ifstream log(dir_ / "requests.log");
    for (std::string line; std::getline(log, line);) seen.push_back(nlohmann::json::parse(line));
    return seen;
  }

 private:
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

// Routes chosen by host: the proxy given for a host, directly for any other.
struct ProxiesByHost final : ProxySource {
  std::map<std::string, std::string> proxies;
  ProxyRoute routeFor(const std::string& address, bool (*)(void*), void*) noexcept override {
    for (const auto& [host, proxy] : proxies) {
      if (address.find("://" + host + ":") != std::string::npos) return proxyRouteOf(proxy);
    }
    return ProxyRoute();
  }
};

struct Routes final : HttpObserver {
  void requestDone(const RequestReport&) override {}
  void retrying(const RetryReport&) override {}
  void routeChosen(const RouteReport& report) override {
    chosen.push_back(report.host + " " + (report.proxy.empty() ? "none" : report.proxy));
  }
  std::vector<std::string> chosen;
};

class ProxiedRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.init(userAgentProduct());
    client.trustForTesting(proxiedAuthority().caFile());
    client.setObserver(&routes);
    client.setProxySource(&proxies);
  }

  LocalLaunchService& start(nlohmann::json configuration = defaultConfiguration()) {
    service = std::make_unique<LocalLaunchService>(launchServiceProgram(), proxiedAuthority(),
                                                   std::move(configuration));
    client.setBaseAddress("https://" + std::string(kServiceName) + ":" +
                          std::to_string(service->port()) + "/v1");
    return *service;
  }

  std::string connectLine(const char* host) const {
    return "CONNECT " + std::string(host) + ":" + std::to_string(service->port()) + " HTTP/1.1";
  }

  HttpClient client;
  ProxiesByHost proxies;
  Routes routes;
  std::unique_ptr<LocalLaunchService> service;
};

// The service's name is handed to the proxy, never resolved here (it could
// not be): the registration goes through, and the log names the proxy.
TEST_F(ProxiedRequestsTest, TheServiceIsReachedThroughTheProxyByItsName) {
  TestProxy proxy;
  start();
  proxies.proxies[kServiceName] = proxy.address();
  const AgentRegistration registration = registerAgent(client);
  EXPECT_FALSE(registration.agent.empty());
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["request"], connectLine(kServiceName));
  EXPECT_EQ(seen[0]["answer"], 200);
  EXPECT_EQ(service->requests().size(), 1u);
  EXPECT_EQ(routes.chosen,
            (std::vector<std::string>{std::string(kServiceName) + " " + proxy.address()}));
}

// A user name and password in the proxy's address answer its question, in
// whichever way it asks.
TEST_F(ProxiedRequestsTest, TheCredentialsInTheProxysAddressAreGiven) {
  for (const char* scheme : {"basic", "digest"}) {
    SCOPED_TRACE(scheme);
    TestProxy proxy({std::string("--") + scheme, "alice:s3cret"});
    start();
    proxies.proxies[kServiceName] = proxy.address("alice:s3cret");
    EXPECT_FALSE(registerAgent(client).agent.empty());
    const auto seen = proxy.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()["answer"], 200);
    EXPECT_EQ(seen.back()["authorized"], scheme);
    // Only the password's route in the log, never the password.
    for (const std::string& route : routes.chosen) {
      EXPECT_EQ(route.find("s3cret"), std::string::npos);
    }
  }
}

// A proxy that still asks for a user name and password ends the request at
// once, says so and what to do, and no request reaches the service.
TEST_F(ProxiedRequestsTest, AProxyThatAsksForAPasswordEndsTheRequestAtOnce) {
  const struct {
    const char* what;
    std::string credentials;
    std::string reason;
  } rows[] = {
      {"none given", "",
       "asks for a user name and password: give them in the system's proxy settings, then run "
       "Veltra Installer again"},
      {"the wrong ones", "alice:wrong",
       "does not accept the user name and password it was given: correct them in the system's "
       "proxy settings, then run Veltra Installer again"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TestProxy proxy({"--basic", "alice:s3cret"});
    start();
    proxies.proxies[kServiceName] = proxy.address(row.credentials);
    const auto started = std::chrono::steady_clock::now();
    expectFailure([&] { registerAgent(client); },
                  "Agent registration failed: The proxy 127.0.0.1:" + std::to_string(proxy.port()) +
                      " " + row.reason);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_TRUE(service->requests().empty());
    for (const auto& seen : proxy.requests()) EXPECT_EQ(seen["answer"], 407);
  }
}

// A proxy whose name does not resolve is a network that does not answer:
// the library's own words, which name the proxy.
TEST_F(ProxiedRequestsTest, AProxyWhoseNameDoesNotResolveIsNamed) {
  TransferLimits limits;
  limits.connectPatience = std::chrono::milliseconds(0);
  client.useLimitsForTesting(limits);
  start();
  proxies.proxies[kServiceName] = "http://proxy.invalid:3128";
  expectFailure([&] { registerAgent(client); },
                "Agent registration failed: Request failed: Could not resolve proxy: "
                "proxy.invalid");
  EXPECT_TRUE(service->requests().empty());
}

// A redirect to another host takes that host's own route. Here the service
// itself goes directly (by a name this machine knows), and the host it
// redirects to through the proxy.
TEST_F(ProxiedRequestsTest, ARedirectToAnotherHostTakesThatHostsRoute) {
  TestProxy proxy;
  start(withFault(
      "messages",
      {{"redirectTo",
        "https://" + std::string(kDownloadName) +
            ":{port}/v1/launch/version-info?channel=stable&platform=darwin-x64&version=1.2.3"}}));
  client.setBaseAddress("https://localhost:" + std::to_string(service->port()) + "/v1");
  proxies.proxies[kDownloadName] = proxy.address();
  EXPECT_TRUE(getLaunchMessages(client).empty());
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["request"], connectLine(kDownloadName));
  EXPECT_EQ(routes.chosen, (std::vector<std::string>{"localhost none", std::string(kDownloadName) +
                                                                           " " + proxy.address()}));
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], "/v1/launch/version-info");
}

}  // namespace

}  // namespace veltra
