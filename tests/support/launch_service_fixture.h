#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca_authority.h"

namespace veltra {

// A program running in the background for the length of a test, in a
// process group of its own, with its standard output and error going to
// `outputFile`. The destructor kills the group and waits for the program.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& environment,
                    const std::string& outputFile);

  // Waits (up to `seconds`) for the program to write a port number to
  // `portFile`. Throws std::runtime_error with the program's output when it
  // ends first or takes too long.
  int waitForPort(const std::string& portFile, int seconds = 20);

 private:
  std::string outputFile_;
  ChildProcess child_;
};

// The local launch service on a free loopback port, for one test: its
// configuration and log live in a fresh temporary directory, its certificate
// comes from `authority`. `configuration` is the service's JSON
// configuration; when it names no "archive", `archive` is served as
// "veltra.zip".
class LocalLaunchService {
 public:
  LocalLaunchService(const std::string& program, const TestCertificateAuthority& authority,
                     nlohmann::json configuration, const std::string& archive = "");

  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // origin() + "/v1"
  std::string baseAddress() const { return origin() + "/v1"; }
  // The address at which the archive is served.
  std::string archiveAddress() const { return origin() + "/releases/veltra.zip"; }
  // Every request received so far, oldest first, as logged by the service:
  // method, path, query, userAgent, bodyLength, accept, contentType,
  // charset, host.
  std::vector<nlohmann::json> requests() const;

  // Ends the service as a crash or a lost network would: its connections
  // close, and connections to its port are refused until restart().
  void stop();
  // Starts it again on the same port, with the same configuration.
  void restart();

 private:
  // Starts the program on `port` (0 for any free one); returns the port.
  int launch(int port);

  const std::string program_;
  const TestCertificateAuthority& authority_;
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace veltra
