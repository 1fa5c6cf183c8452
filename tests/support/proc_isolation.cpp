#include "tests/support/proc_isolation.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"

namespace veltra {

namespace {

// Exit codes of the child when it cannot set up, told apart in the failure.
constexpr int kScenarioThrew = 90;
constexpr int kNoNamespace = 91;
constexpr int kNoProc = 92;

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

// The child's body: isolation, then the scenario. Returns the exit code.
int isolatedChild(bool newProcessTable, const std::function<std::string()>& scenario, int fd) {
  if (!newProcessTable) {
    if (!enterPrivateMountNamespace()) return kNoNamespace;
    runScenario(scenario, fd);
  }
  if (unshare(CLONE_NEWPID) != 0 || !enterPrivateMountNamespace()) return kNoNamespace;
  // Only the next child joins the new process table, as its first process;
  // what it starts ends with it.
  ChildProcess first([&](int) {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      _exit(kNoProc);
    }
    runScenario(scenario, fd);
  });
  close(fd);
  return first.wait().status;
}

std::string runIsolated(bool newProcessTable, const std::function<std::string()>& scenario) {
  // The result descriptor is close-on-exec: programs the scenario starts
  // must not keep it open.
  ChildProcess child([&](int fd) { _exit(isolatedChild(newProcessTable, scenario, fd)); });
  const ProcessResult& result = child.wait();
  const std::string& text = result.out;
  switch (result.status) {
    case 0:
      return text;
    case kScenarioThrew:
      throw std::runtime_error("scenario failed: " + text);
    case kNoNamespace:
      throw std::runtime_error("cannot make private namespaces");
    case kNoProc:
      throw std::runtime_error("cannot mount a private /proc");
    default:
      throw std::runtime_error("scenario ended with status " + std::to_string(result.status) +
                               ": " + text);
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

}  // namespace veltra
