#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltra {

// The one way tests start child processes: a program (fork and exec) or a
// function in a forked copy of the test, with a chosen environment and
// output, owned by a ChildProcess that can be waited for or killed. Every
// descriptor the tests open is close-on-exec, so a child inherits only its
// standard streams (and the one descriptor it is asked to keep).

// What a finished child process left: its exit status (or 128 + the signal
// that ended it) and everything it wrote, when its output was captured.
struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Where a child's standard output and error go. Its input is /dev/null.
enum class ChildOutput {
  Inherit,       // the test's own streams
  Discard,       // /dev/null
  Capture,       // pipes, read into ProcessResult::out and ::err
  AppendToFile,  // both streams appended to SpawnOptions::outputFile
};

struct SpawnOptions {
  // The whole environment of the child, so a test states every variable it
  // relies on; nullopt keeps the test's own.
  std::optional<std::map<std::string, std::string>> environment;
  ChildOutput output = ChildOutput::Inherit;
  std::string outputFile;
  // A process group of its own, so a script and the programs it starts are
  // killed together.
  bool ownProcessGroup = false;
  // With uid >= 0 the program runs as that user and group id.
  int uid = -1;
  // A descriptor the program inherits (Xvfb's -displayfd), or -1.
  int keepOpen = -1;
  // A network namespace of its own, whose one interface (loopback) is down:
  // whatever the program tries to reach, nothing leaves this machine.
  // Needs the privilege to make namespaces; without it the start fails.
  bool privateNetwork = false;
};

class ChildProcess {
 public:
  // Starts `path` with `argv` (argv[0] included; it need not be the path)
  // and returns once the program runs, so /proc already shows its
  // executable. Throws std::runtime_error "cannot start <path>: <reason>".
  ChildProcess(const std::string& path, const std::vector<std::string>& argv,
               SpawnOptions options = {});
  // Runs `body` in a forked copy of this process. What the body writes to
  // the descriptor it is handed (close-on-exec) becomes ProcessResult::out;
  // the child exits 0 when the body returns, and 1, with the exception's
  // text written, when it throws.
  explicit ChildProcess(const std::function<void(int resultFd)>& body);
  // Kills the child (its group with ownProcessGroup) and reaps it, unless it
  // has ended or was released.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits up to `timeout` for the child to end, reading its captured output
  // meanwhile. False when it still runs.
  bool waitFor(std::chrono::milliseconds timeout);
  // Waits for the child to end.
  const ProcessResult& wait();
  // Whether it has ended, without waiting.
  bool ended();
  // What it left; complete once waitFor returned true or wait returned.
  const ProcessResult& result() const { return result_; }

  // Sends `signal` (to the whole group with ownProcessGroup).
  void signal(int number) const;
  // Hands the child over to the caller, who reaps it; the object forgets it.
  pid_t release();

 private:
  void start(const std::function<void()>& inChild, int keepOpen);
  void readAvailable(int timeoutMs);
  bool reap(bool block);
  void closePipes();

  pid_t pid_ = -1;
  bool ownProcessGroup_ = false;
  int outFd_ = -1;
  int errFd_ = -1;
  ProcessResult result_;
};

// Runs `argv` without a shell and waits for it, capturing its output.
// `environment` replaces the whole environment of the child. Throws
// std::runtime_error when the program cannot be started.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         bool privateNetwork = false);

// Writes all of `text` to `fd`, going on after interruptions; stops at an
// error.
void writeAll(int fd, const std::string& text);

// The variables a headless run of the installer needs: SDL's dummy video
// driver with its software renderer, PATH, and HOME in `home`.
std::map<std::string, std::string> headlessEnvironment(const std::string& home);

}  // namespace veltra
