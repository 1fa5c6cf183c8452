#include "tests/support/proc_isolation.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// Exit codes of the child when it cannot set up, told apart in the failure.
constexpr int kScenarioThrew = 90;
constexpr int kNoNamespace = 91;
constexpr int kNoProc = 92;

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the scenario here and sends its text (or its failure) to `fd`.
[[noreturn]] void runScenario(const std::function<std::string()>& scenario, int fd) {
  int code = 0;
  try {
    writeAll(fd, scenario());
  } catch (const std::exception& failure) {
    writeAll(fd, failure.what());
    code = kScenarioThrew;
  }
  _exit(code);
}

bool enterPrivateMounts() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Keep every mount of the scenario away from the machine's namespace.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The child's body: isolation, then the scenario. Returns the exit code.
int isolatedChild(bool newProcessTable, const std::function<std::string()>& scenario, int fd) {
  if (!newProcessTable) {
    if (!enterPrivateMounts()) return kNoNamespace;
    runScenario(scenario, fd);
  }
  if (unshare(CLONE_NEWPID) != 0 || !enterPrivateMounts()) return kNoNamespace;
  // Only the next child joins the new process table, as its first process.
  const pid_t first = fork();
  if (first < 0) return kNoNamespace;
  if (first == 0) {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      _exit(kNoProc);
    }
    runScenario(scenario, fd);
  }
  close(fd);
  return waitFor(first);
}

std::string runIsolated(bool newProcessTable, const std::function<std::string()>& scenario) {
  int pipeFds[2];
  // Close-on-exec: programs the scenario starts must not keep the pipe open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(pipeFds[0]);
    _exit(isolatedChild(newProcessTable, scenario, pipeFds[1]));
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  const int code = waitFor(child);
  switch (code) {
    case 0:
      return text;
    case kScenarioThrew:
      throw std::runtime_error("scenario failed: " + text);
    case kNoNamespace:
      throw std::runtime_error("cannot make private namespaces");
    case kNoProc:
      throw std::runtime_error("cannot mount a private /proc");
    default:
      throw std::runtime_error("scenario ended with status " + std::to_string(code) + ": " + text);
  }
}

}  // namespace

std::string runWithPrivateMounts(const std::function<std::string()>& scenario) {
  return runIsolated(false, scenario);
}

std::string runWithPrivateProcessTable(const std::function<std::string()>& scenario) {
  return runIsolated(true, scenario);
}

bool canUsePrivateProcessTable() {
  try {
    return runWithPrivateProcessTable([] { return std::string("ok"); }) == "ok";
  } catch (const std::exception&) {
    return false;
  }
}
