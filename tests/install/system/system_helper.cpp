// A small program that calls one operation of install/system/ from its own process, for
// tests that need the caller to be a separate program: one whose own path
// holds "Veltra.app", one that exits while its background jobs run on, or one
// that runs inside a sandbox.
//
//   system_helper find-running-copies look|kill
//       prints "true" or "false"
//   system_helper eject [SECONDS]
//       asks for the installer volumes to be detached (with SIGTERM and
//       SIGINT blocked, as on the installer's installation thread), stays SECONDS (a slow exit),
//       then prints how many installer volumes are still mounted and exits
//   system_helper remove-predecessor [copy]
//       starts `copy` (a program that sleeps) first, removes the predecessor
//       on a thread with SIGTERM and SIGINT blocked (SIGINT to the helper,
//       whose id the commands find in VELTRA_HELPER_PID, raises the quit
//       flag it heeds, and writes a byte to VELTRA_HELPER_QUIT_NOTE when
//       that names a file), then prints how the copy ended: "KILL" (killed by the
//       removal) or "TERM" (still running until the helper stopped it)
//
// A failure prints "failure: " and its text, and exits with status 1.

#include <fcntl.h>
#include <mntent.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/text.h"
#include "install/system/predecessor.h"
#include "install/system/processes.h"
#include "install/system/volumes.h"
#include "tests/support/proc_children.h"

namespace veltra {

namespace {

veltra::Cancellation quitRequested;
// Where the SIGINT handler notes that the flag is raised, so that a command
// that asked for the quit can wait for it; -1 for nowhere.
int quitNote = -1;

int mountedInstallerVolumes() {
  FILE* table = setmntent("/proc/self/mounts", "r");
  if (table == nullptr) throw std::runtime_error("cannot read the mount table");
  int count = 0;
  while (const mntent* entry = getmntent(table)) {
    count += containsIgnoringCase(entry->mnt_dir, "Veltra Installer");
  }
  endmntent(table);
  return count;
}

// As on the installer's installation thread.
void blockQuitSignals() {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
}

int run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "find-running-copies" && argc == 3) {
    const bool found = findRunningCopies(std::string(argv[2]) == "kill");
    std::printf("%s\n", found ? "true" : "false");
    return 0;
  }
  if (command == "eject" && (argc == 2 || argc == 3)) {
    blockQuitSignals();
    ejectInstallerVolume();
    if (argc == 3) {
      const double seconds = std::stod(argv[2]);
      const auto whole = static_cast<time_t>(seconds);
      const timespec pause{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
      nanosleep(&pause, nullptr);
    }
    std::printf("installer volumes mounted at exit: %d\n", mountedInstallerVolumes());
    return 0;
  }
  if (command == "remove-predecessor" && (argc == 2 || argc == 3)) {
    pid_t copy = -1;
    if (argc == 3) copy = startProgram(argv[2], {argv[2], "60"});
    // As in the installer: the removal runs on a thread that blocks the quit
    // signals, while SIGINT raises the flag it heeds on this one. The
    // commands can ask for a quit by signalling VELTRA_HELPER_PID.
    setenv("VELTRA_HELPER_PID", std::to_string(getpid()).c_str(), 1);
    struct sigaction onQuit {};
    if (const char* note = std::getenv("VELTRA_HELPER_QUIT_NOTE")) {
      quitNote = open(note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    onQuit.sa_handler = [](int) {
      quitRequested.raiseFromSignal();
      if (quitNote >= 0) static_cast<void>(write(quitNote, "1", 1));
    };
    sigemptyset(&onQuit.sa_mask);
    sigaction(SIGINT, &onQuit, nullptr);
    // Whatever mask this program was started with, this thread takes SIGINT.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    std::string failure;
    std::thread removal([&] {
      blockQuitSignals();
      try {
        removePredecessor(quitRequested);
      } catch (const std::exception& thrown) {
        failure = thrown.what();
      }
    });
    removal.join();
    if (copy > 0) std::printf("copy: %s\n", stopAndReport(copy).c_str());
    if (!failure.empty()) throw std::runtime_error(failure);
    return 0;
  }
  std::fprintf(stderr,
               "usage: system_helper find-running-copies look|kill | eject [SECONDS] | "
               "remove-predecessor [copy]\n");
  return 2;
}

}  // namespace

}  // namespace veltra

using namespace veltra;

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    std::printf("failure: %s\n", failure.what());
    return 1;
  }
}
