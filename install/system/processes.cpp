// Running copies of the product, on every system: which processes count and
// how they are ended. The process table itself is read in the file of each
// system (listProcesses).

#include "install/system/processes.h"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "base/failure.h"
#include "base/text.h"

namespace veltra {

namespace {

constexpr const char kProductBundle[] = "Veltra.app";

}  // namespace

bool findRunningCopies(bool kill) {
  const pid_t self = getpid();
  bool found = false;
  for (const ProcessEntry& process : listProcesses()) {
    if (process.pid == self) continue;
    if (!containsIgnoringCase(process.executablePath, kProductBundle)) continue;
    found = true;
    if (!kill) break;
    // SIGKILL on purpose: the copy must be gone before its files are
    // replaced, whatever it is doing.
    if (::kill(process.pid, SIGKILL) != 0)
      throw Failure("Failed to kill process: " + process.executablePath);
  }
  return found;
}

}  // namespace veltra
