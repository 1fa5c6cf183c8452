#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "service/http_client.h"
#include "service/launch_platform.h"
#include "tests/support/expect_failure.h"
#include "tests/support/launch_service_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_ca_authority.h"

namespace veltra {

// Shared by the service tests: the local launch service, one certificate
// authority for the whole program, and a client pointed at the service.

inline std::string launchServiceProgram() {
  return VELTRA_LAUNCH_SERVICE_PROGRAM;
}

inline std::string testCaScript() {
  return std::string(VELTRA_SOURCE_DIR) + "/tools/launch_service/make-test-ca.sh";
}

// Made once: every test's service presents a certificate it issued.
inline const TestCertificateAuthority& sharedAuthority() {
  static const TestCertificateAuthority authority(testCaScript(), {"localhost", "127.0.0.1"});
  return authority;
}

inline nlohmann::json defaultConfiguration() {
  return {{"channel", "stable"},
          {"version", "1.2.3"},
          {"executable", "Contents/MacOS/Veltra"},
          {"messages", {"Preparing", "Almost there"}}};
}

// The configuration with one endpoint's fault.
inline nlohmann::json withFault(const std::string& endpoint, nlohmann::json fault) {
  nlohmann::json configuration = defaultConfiguration();
  configuration["faults"][endpoint] = std::move(fault);
  return configuration;
}

// What the installer's user agent reads with the linked library.
inline std::string expectedUserAgent() {
  return std::string(curl_version_info(CURLVERSION_NOW)->version) + "/Veltra/darwin-x64";
}

// A laptop's sleep, as the client's process `child` lives it: stopped for
// 2.5 s, longer than the patience and the longest look the test gave it, so
// that it wakes to a gap between its looks; meanwhile the service's
// connection goes, and the service is back half a second after it wakes.
inline void sleepThroughOutage(ChildProcess& child, LocalLaunchService& service) {
  child.signal(SIGSTOP);
  service.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  child.signal(SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  service.restart();
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { client.init(userAgentProduct()); }

  // Starts the local service and points the client at it.
  LocalLaunchService& start(nlohmann::json configuration = defaultConfiguration(),
                            const std::string& archive = "") {
    service = std::make_unique<LocalLaunchService>(launchServiceProgram(), sharedAuthority(),
                                                   std::move(configuration), archive);
    client.setBaseAddress(service->baseAddress());
    client.trustForTesting(sharedAuthority().caFile());
    return *service;
  }

  HttpClient client;
  std::unique_ptr<LocalLaunchService> service;
};

}  // namespace veltra
