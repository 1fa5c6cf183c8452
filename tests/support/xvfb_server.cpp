#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

constexpr int kStartTimeoutMs = 15000;

// The options every private X server of the tests gets, from the list the
// end-to-end display reads too.
std::vector<std::string> sharedOptions() {
  std::vector<std::string> options;
  std::istringstream lines(readFile(VELTRA_XVFB_ARGUMENTS));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') options.push_back(line);
  }
  return options;
}

}  // namespace

XvfbServer::XvfbServer() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Only the write end reaches the server, which reports its display number
  // there once it accepts connections.
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(ready[1])};
  for (const auto& option : sharedOptions()) argv.push_back(option);
  argv.insert(argv.end(), {"-screen", "0", "1024x768x24"});
  SpawnOptions options;
  options.output = ChildOutput::Discard;
  options.keepOpen = ready[1];
  try {
    server_ = std::make_unique<ChildProcess>("/usr/bin/Xvfb", argv, options);
  } catch (...) {
    close(ready[0]);
    close(ready[1]);
    throw;
  }
  close(ready[1]);

  std::string number;
  pollfd wait = {ready[0], POLLIN, 0};
  while (number.empty() || number.back() != '\n') {
    const int polled = poll(&wait, 1, kStartTimeoutMs);
    if (polled < 0 && errno == EINTR) continue;
    char c;
    if (polled <= 0 || read(ready[0], &c, 1) != 1) break;
    number += c;
  }
  close(ready[0]);
  if (number.empty() || number.back() != '\n') {
    server_.reset();
    throw std::runtime_error("Xvfb did not start");
  }
  number.pop_back();
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  // SIGTERM, so that the server removes its socket and lock file.
  server_->signal(SIGTERM);
  server_->wait();
}

std::vector<std::string> XvfbServer::windowsNamed(const std::string& title) const {
  const std::map<std::string, std::string> environment = {{"DISPLAY", display_},
                                                          {"LC_ALL", "C.UTF-8"}};
  const ProcessResult tree = runProcess({"/usr/bin/xwininfo", "-root", "-children"}, environment);
  std::vector<std::string> found;
  std::istringstream lines(tree.out);
  std::string line;
  while (std::getline(lines, line)) {
    // The children are listed one per line, each starting with its id.
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 2, "0x") != 0) continue;
    const std::string id = line.substr(start, line.find(' ', start) - start);
    const ProcessResult names =
        runProcess({"/usr/bin/xprop", "-id", id, "WM_NAME", "_NET_WM_NAME"}, environment);
    if (names.out.find("= \"" + title + "\"") != std::string::npos) found.push_back(id);
  }
  return found;
}

void XvfbServer::sendKeys(const std::string& window, const std::string& keys) const {
  const std::map<std::string, std::string> environment = {{"DISPLAY", display_}};
  runProcess({"/usr/bin/xdotool", "windowfocus", window}, environment);
  runProcess({"/usr/bin/xdotool", "key", keys}, environment);
}

}  // namespace veltra
