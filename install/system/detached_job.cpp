#include "install/system/detached_job.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/posix_owners.h"

namespace veltra {

namespace {

// Descriptor 3 of the job is the read end of a pipe whose only write end
// this process holds, so a read there ends when this process has exited.
// The reader kills the timer then; the timer alone ends the wait after the
// longest wait. The command's arguments come in as "$@", never as text of
// the script.
std::string jobScript() {
  return "/bin/sleep " + std::to_string(kDetachedJobWaitSeconds) +
         " & timer=$!\n"
         "( /bin/cat >/dev/null; kill \"$timer\" ) <&3 2>/dev/null & reader=$!\n"
         "exec 3<&-\n"
         "wait \"$timer\"\n"
         "kill \"$reader\" 2>/dev/null\n"
         "tries=1\n"
         "until \"$@\"; do\n"
         "  [ \"$tries\" -ge " +
         std::to_string(kDetachedJobTries) +
         " ] && exit 1\n"
         "  tries=$((tries + 1))\n"
         "  /bin/sleep 1\n"
         "done\n";
}

constexpr int kExitPipe = 3;

}  // namespace

void runDetachedAfterExit(const std::vector<std::string>& argv) {
  // Everything the job needs is prepared before fork: the child only makes
  // async-signal-safe calls.
  std::vector<std::string> strings = {"/bin/sh", "-c", jobScript(), "sh"};
  strings.insert(strings.end(), argv.begin(), argv.end());
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  rlimit files{};
  int limit = 65536;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536) {
    limit = static_cast<int>(files.rlim_cur);
  }

  int ends[2];
  if (pipe(ends) != 0) return;
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  // The write end stays open, unseen by any program this process starts,
  // until the kernel closes it at exit: that close is the job's signal.
  fcntl(readEnd.get(), F_SETFD, FD_CLOEXEC);
  fcntl(writeEnd.get(), F_SETFD, FD_CLOEXEC);

  const pid_t child = fork();
  if (child == 0) {
    // A new session, then a second fork: the job is nobody's child and can
    // never get a controlling terminal.
    setsid();
    if (fork() != 0) _exit(0);
    // dup2 onto itself keeps the close-on-exec flag, so clear it in any case.
    if (dup2(readEnd.get(), kExitPipe) != kExitPipe || fcntl(kExitPipe, F_SETFD, 0) != 0) {
      _exit(127);
    }
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    for (int fd = kExitPipe + 1; fd < limit; ++fd) close(fd);
    // The job ends its timer with SIGTERM: nothing it runs may inherit the
    // calling thread's blocked signals.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The working directory could be on the volume to detach.
    if (chdir("/") != 0) _exit(127);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  readEnd.reset();
  if (child < 0) return;
  // Kept open on purpose, as said above: it closes when this process exits.
  static_cast<void>(writeEnd.release());
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace veltra
