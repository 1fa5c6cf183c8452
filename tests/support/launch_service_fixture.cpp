#include "tests/support/launch_service_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"

namespace {

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& outputFile)
    : outputFile_(outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Its own process group, so a script and the program it starts go together.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  auto argPointers = execArguments(args);
  auto envPointers = execArguments(env);
  const int spawned = posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, argPointers.data(),
                                  envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int BackgroundProcess::waitForPort(const std::string& portFile, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = contentOf(portFile);
    if (!text.empty()) return std::stoi(text);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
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
