#include "tests/support/proc_children.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "install/platform.h"
#include "tests/support/temp_dir.h"

pid_t startProgram(const std::string& path, const std::vector<std::string>& argv, int uid) {
  std::vector<std::string> strings = argv;
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);

  // The pipe closes at a successful exec; a failing child writes its errno.
  int sync[2];
  if (pipe2(sync, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(sync[0]);
    if (uid >= 0 &&
        (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) {
      const int error = errno;
      (void)!write(sync[1], &error, sizeof error);
      _exit(127);
    }
    execv(path.c_str(), pointers.data());
    const int error = errno;
    (void)!write(sync[1], &error, sizeof error);
    _exit(127);
  }
  close(sync[1]);
  int error = 0;
  ssize_t n;
  while ((n = read(sync[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(sync[0]);
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(error));
  }
  return pid;
}

std::string waitForEnd(pid_t pid, double seconds) {
  const timespec pause{0, 5 * 1000 * 1000};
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
