#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "tests/support/process.h"

namespace {

constexpr int kStartTimeoutMs = 15000;

}  // namespace

XvfbServer::XvfbServer() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string fd = std::to_string(ready[1]);
  pid_ = fork();
  if (pid_ < 0) {
    close(ready[0]);
    close(ready[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Only the write end reaches the server, which reports its display number
    // there once it accepts connections.
    fcntl(ready[1], F_SETFD, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // -noreset: by default the server resets whenever its last client leaves,
    // dropping any client that connects at that moment.
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
          "-screen", "0", "1024x768x24", static_cast<char*>(nullptr));
    _exit(127);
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
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  number.pop_back();
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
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
