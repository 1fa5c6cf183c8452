#include "tests/support/launch_service_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace veltra {

namespace {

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
  options.output = ChildOutput::AppendToFile;
  options.outputFile = outputFile;
  options.ownProcessGroup = true;
  return options;
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& outputFile)
    : outputFile_(outputFile), child_(argv.at(0), argv, inBackground(environment, outputFile)) {}

int BackgroundProcess::waitForPort(const std::string& portFile, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = contentOf(portFile);
    if (!text.empty()) return std::stoi(text);
    if (child_.ended()) {
      throw std::runtime_error("the program ended before listening: " + contentOf(outputFile_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the program did not start listening: " + contentOf(outputFile_));
}

LocalLaunchService::LocalLaunchService(const std::string& program,
                                       const TestCertificateAuthority& authority,
                                       nlohmann::json configuration, const std::string& archive) {
  if (!configuration.contains("archive")) {
    writeFile(dir_ / "veltra.zip", archive);
    configuration["archive"] = "veltra.zip";
  }
  writeFile(dir_ / "config.json", configuration.dump(2));
  process_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{program, "--config", dir_ / "config.json", "--cert",
                               authority.certificateFile(), "--key", authority.keyFile(),
                               "--address", "127.0.0.1", "--port", "0", "--port-file",
                               dir_ / "port", "--log", dir_ / "requests.log"},
      std::map<std::string, std::string>{}, dir_ / "output.log");
  port_ = process_->waitForPort(dir_ / "port");
}

std::vector<nlohmann::json> LocalLaunchService::requests() const {
  std::vector<nlohmann::json> result;
  std::istringstream lines(contentOf(dir_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) result.push_back(nlohmann::json::parse(line));
  }
  return result;
}

}  // namespace veltra
