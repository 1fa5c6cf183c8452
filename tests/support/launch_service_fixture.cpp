/*
 * Runs the launch service as a background child and talks to it through files in one temporary
 * directory. The configuration is written first, then the program is launched and reports its port
 * in a file that is polled until it has content. That port is kept, so that a restart comes back
 * at the same address, and the requests are read from the service's log.
 */
#include "tests/support/launch_service_fixture.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace veltra {

namespace {

// A file that cannot be opened reads as empty, which lets waitForPort() poll before the port file
// exists.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

SpawnOptions inBackground(const std::map<std::string, std::string>& environment,
                          const std::string& outputFile) {
  SpawnOptions options;
  options.environment = environment;
  // Appending keeps the output of an earlier run when the service is restarted with the same file.
  options.output = ChildOutput::AppendToFile;
  options.outputFile = outputFile;
  options.ownProcessGroup = true;
  return options;
}

}  // namespace

// The first element of argv is both the program to run and its own first argument; an empty argv
// throws std::out_of_range.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& outputFile)
    : outputFile_(outputFile), child_(argv.at(0), argv, inBackground(environment, outputFile)) {}

int BackgroundProcess::waitForPort(const std::string& portFile, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = contentOf(portFile);
    if (!text.empty()) return std::stoi(text);
    // Checked after the port file, so a program that has died is reported at once with its output
    // instead of after the whole timeout.
    if (child_.ended()) {
      throw std::runtime_error("the program ended before listening: " + contentOf(outputFile_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the program did not start listening: " + contentOf(outputFile_));
}

LocalLaunchService::LocalLaunchService(const std::string& program,
                                       const TestCertificateAuthority& authority,
                                       nlohmann::json configuration, const std::string& archive)
    : program_(program), authority_(authority) {
  if (!configuration.contains("archive")) {
    writeFile(dir_ / "veltra.zip", archive);
    configuration["archive"] = "veltra.zip";
  }
  writeFile(dir_ / "config.json", configuration.dump(2));
  // Port 0 lets the system choose; the number reported back replaces it for later restarts.
  port_ = launch(0);
}

int LocalLaunchService::launch(int port) {
  // A port file left by the previous run would make waitForPort() return at once, before the new
  // process listens.
  std::remove((dir_ / "port").c_str());
  process_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{program_, "--config", dir_ / "config.json", "--cert",
                               authority_.certificateFile(), "--key", authority_.keyFile(),
                               "--address", "127.0.0.1", "--port", std::to_string(port),
                               "--port-file", dir_ / "port", "--log", dir_ / "requests.log"},
      std::map<std::string, std::string>{}, dir_ / "output.log");
  return process_->waitForPort(dir_ / "port");
}

void LocalLaunchService::stop() {
  // Destroying the process kills its group and waits for it; port_ and the directory remain for
  // restart().
  process_.reset();
}

void LocalLaunchService::restart() {
  // Call stop() first: launch() creates the new process before the assignment destroys an earlier
  // one, which would still hold the port.
  launch(port_);
}

std::vector<nlohmann::json> LocalLaunchService::requests() const {
  std::vector<nlohmann::json> result;
  std::istringstream lines(contentOf(dir_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    // The log holds one JSON object per line.
    if (!line.empty()) result.push_back(nlohmann::json::parse(line));
  }
  return result;
}

}  // namespace veltra
