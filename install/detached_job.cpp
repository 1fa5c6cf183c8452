#include "install/detached_job.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

void runDetachedAfter(unsigned delaySeconds, const std::vector<std::string>& argv) {
  // Everything the job needs is prepared before fork: the child only makes
  // async-signal-safe calls.
  std::vector<std::string> strings = argv;
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  rlimit files{};
  int limit = 65536;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536) {
    limit = static_cast<int>(files.rlim_cur);
  }

  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    // A new session, then a second fork: the job is nobody's child and can
    // never get a controlling terminal.
    setsid();
    if (fork() != 0) _exit(0);
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    for (int fd = 3; fd < limit; ++fd) close(fd);
    unsigned left = delaySeconds;
    while (left > 0) left = sleep(left);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}
