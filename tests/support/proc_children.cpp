/*
 * Starts programs that outlive their ChildProcess object and follows them by pid alone. The pid
 * from startProgram goes to waitForEnd, which reaps the child, so once an end was reported the
 * same pid no longer names a child. stopAndReport only signals first and then takes the same path.
 */
#include "tests/support/proc_children.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

#include "install/platform.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace veltra {

pid_t startProgram(const std::string& path, const std::vector<std::string>& argv, int uid) {
  SpawnOptions options;
  options.uid = uid;
  // Without release() the temporary's destructor would kill the child at the end of this
  // statement.
  return ChildProcess(path, argv, options).release();
}

std::string waitForEnd(pid_t pid, double seconds) {
  const timespec pause{0, 5 * 1000 * 1000};
  // Adds up the pauses rather than reading a clock, and checks once even when `seconds` is 0.
  for (double waited = 0; waited <= seconds; waited += 0.005) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return "not a child";
    if (done == pid) {
      if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
      if (WTERMSIG(status) == SIGKILL) return "KILL";
      if (WTERMSIG(status) == SIGTERM) return "TERM";
      return "signal " + std::to_string(WTERMSIG(status));
    }
    nanosleep(&pause, nullptr);
  }
  return "running";
}

std::string stopAndReport(pid_t pid) {
  kill(pid, SIGTERM);
  return waitForEnd(pid);
}

void copyProgram(const std::string& from, const std::string& to) {
  Platform().createParentDirectories(to);
  writeFile(to, readFile(from));
  if (chmod(to.c_str(), 0755) != 0) throw std::runtime_error("chmod failed: " + to);
}

}  // namespace veltra
