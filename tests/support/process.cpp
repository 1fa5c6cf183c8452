/*
 * Forks children, wires up their streams and collects what they leave. A ChildProcess keeps its
 * state in the pid and two pipe ends: without a positive pid there is nothing to signal or reap,
 * and a descriptor of -1 means nothing to read. wait and waitFor drain the pipes through
 * readAvailable until both close, and only then does reap store the status; reading first keeps a
 * child from blocking on a full pipe.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace veltra {

namespace {

// The null-terminated array of pointers into `strings` that exec takes;
// valid while `strings` lives unchanged.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Leaves -1 behind, so a second call on the same variable does nothing.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Closes every descriptor in `fds` that is open.
template <std::size_t N>
void closeAll(int (&fds)[N]) {
  for (int& fd : fds) closeFd(fd);
}

// A child that exits with 3 gives 3; one ended by SIGKILL (9) gives 128 + 9 = 137.
int statusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so each round goes on from `done`.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& argv,
                           SpawnOptions options)
    : ownProcessGroup_(options.ownProcessGroup) {
  // Everything the child needs is made before the fork: from there to exec
  // it only calls what is safe in a copy of a threaded process.
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  if (options.environment) {
    for (const auto& [name, value] : *options.environment) env.push_back(name + "=" + value);
  }
  // The pointers lead into `args` and `env`, so neither vector may change between here and exec.
  std::vector<char*> argPointers = pointersTo(args);
  std::vector<char*> envPointers = pointersTo(env);
  char* const* envp = options.environment ? envPointers.data() : environ;

  // [0] /dev/null, [1] the output file, [2..3] the output pipe, [4..5] the
  // error pipe, [6..7] the pipe that closes at a successful exec and carries
  // errno otherwise.
  int fds[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // Opening stops at the first failure; slots still at -1 are skipped by closeAll.
  bool ready =
      (fds[0] = open("/dev/null", O_RDWR | O_CLOEXEC)) >= 0 && pipe2(fds + 6, O_CLOEXEC) == 0;
  if (ready && options.output == ChildOutput::AppendToFile) {
    ready = (fds[1] = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                           0644)) >= 0;
  }
  if (ready && options.output == ChildOutput::Capture) {
    ready = pipe2(fds + 2, O_CLOEXEC) == 0 && pipe2(fds + 4, O_CLOEXEC) == 0;
  }
  if (!ready) {
    // Taken before closeAll, since close may change errno.
    const std::string reason = std::strerror(errno);
    closeAll(fds);
    throw std::runtime_error("cannot start " + path + ": " + reason);
  }

  pid_ = fork();
  if (pid_ == 0) {
    int out = -1;
    int err = -1;
    switch (options.output) {
      case ChildOutput::Inherit:
        break;
      case ChildOutput::Discard:
        out = err = fds[0];
        break;
      case ChildOutput::Capture:
        out = fds[3];
        err = fds[5];
        break;
      case ChildOutput::AppendToFile:
        out = err = fds[1];
        break;
    }
    // Copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 survive exec while the
    // originals close. With `out` or `err` at -1 the inherited stream stays.
    bool ok =
        dup2(fds[0], 0) == 0 && (out < 0 || dup2(out, 1) == 1) && (err < 0 || dup2(err, 2) == 2);
    if (ok && options.keepOpen >= 0) ok = fcntl(options.keepOpen, F_SETFD, 0) == 0;
    if (ok && ownProcessGroup_) ok = setpgid(0, 0) == 0;
    if (ok && options.privateNetwork) ok = unshare(CLONE_NEWNET) == 0;
    if (ok && options.uid >= 0) {
      // The group changes first, because after setuid the process may no longer have the right to
      // change it. The network namespace above needs its privilege before this point too.
      ok = setgid(static_cast<gid_t>(options.uid)) == 0 &&
           setuid(static_cast<uid_t>(options.uid)) == 0;
    }
    // execve returns only when it fails, so the lines below report errno both for it and for a
    // failed step above.
    if (ok) execve(path.c_str(), argPointers.data(), envp);
    const int error = errno;
    (void)!write(fds[7], &error, sizeof error);
    _exit(127);
  }
  const int forkError = errno;
  outFd_ = fds[2];
  errFd_ = fds[4];
  // These read ends now belong to the object; -1 keeps closeAll from closing them.
  fds[2] = fds[4] = -1;
  closeFd(fds[3]);
  closeFd(fds[5]);
  // If the parent kept this write end, the read below would never reach end of file after a
  // successful exec.
  closeFd(fds[7]);
  if (pid_ < 0) {
    closeAll(fds);
    closePipes();
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(forkError));
  }
  // Set from both sides, so the group exists whichever runs first.
  if (ownProcessGroup_) setpgid(pid_, pid_);

  int error = 0;
  ssize_t n;
  // Blocks until the child's end closes: 0 bytes mean exec succeeded, while a failed start
  // delivers its errno.
  while ((n = read(fds[6], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  closeAll(fds);
  if (n > 0) {
    // The destructor does not run when a constructor throws, so the child is reaped and the pipes
    // are closed here.
    wait();
    closePipes();
    pid_ = -1;
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(error));
  }
}

ChildProcess::ChildProcess(const std::function<void(int resultFd)>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int code = 0;
    try {
      body(fds[1]);
    } catch (const std::exception& failure) {
      writeAll(fds[1], failure.what());
      code = 1;
    }
    _exit(code);
  }
  // The parent's own write end would keep the pipe from ever reaching its end, and wait would
  // hang.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    throw std::runtime_error("fork failed");
  }
  outFd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    signal(SIGKILL);
    reap(true);
  }
  closePipes();
}

void ChildProcess::signal(int number) const {
  // A negative pid makes kill address the whole process group; for pid 500 that is -500.
  if (pid_ > 0) kill(ownProcessGroup_ ? -pid_ : pid_, number);
}

pid_t ChildProcess::release() {
  const pid_t pid = pid_;
  pid_ = -1;
  closePipes();
  return pid;
}

void ChildProcess::closePipes() {
  closeFd(outFd_);
  closeFd(errFd_);
}

// Reads what the pipes hold, waiting up to `timeoutMs` (-1: for ever) for
// the first data; closes a pipe at its end.
void ChildProcess::readAvailable(int timeoutMs) {
  // poll ignores entries with a negative descriptor, so a pipe that is already closed needs no
  // special case.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  const int polled = poll(fds, 2, timeoutMs);
  if (polled <= 0) return;
  int* owned[2] = {&outFd_, &errFd_};
  std::string* sinks[2] = {&result_.out, &result_.err};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      closeFd(*owned[i]);
    }
  }
}

// Forgets the pid once the child is collected, so later calls return true at once and no signal
// can hit a reused pid. When waitpid fails, the status becomes -1.
bool ChildProcess::reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t done;
  while ((done = waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == 0) return false;
  result_.status = done == pid_ ? statusOf(status) : -1;
  pid_ = -1;
  return true;
}

bool ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // With both pipes closed there is nothing for poll to wake on, so the child is checked every 5
    // ms instead.
    if (outFd_ < 0 && errFd_ < 0) {
      if (reap(false)) return true;
      if (left <= 0) return false;
      const timespec pause{0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    } else {
      if (left <= 0) return false;
      readAvailable(static_cast<int>(left));
    }
  }
}

const ProcessResult& ChildProcess::wait() {
  while (outFd_ >= 0 || errFd_ >= 0) readAvailable(-1);
  reap(true);
  return result_;
}

bool ChildProcess::ended() {
  return reap(false);
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         bool privateNetwork) {
  SpawnOptions options;
  options.environment = environment;
  options.privateNetwork = privateNetwork;
  options.output = ChildOutput::Capture;
  // at() throws std::out_of_range for an empty `argv`, before anything is forked.
  ChildProcess child(argv.at(0), argv, options);
  return child.wait();
}

std::map<std::string, std::string> headlessEnvironment(const std::string& home) {
  return {
      {"HOME", home},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"SDL_VIDEODRIVER", "dummy"},
      {"SDL_RENDER_DRIVER", "software"},
  };
}

}  // namespace veltra
