/*
 * Launches a program through posix_spawn and collects its wait status. The descriptor limits come
 * from the platform's inheritOnlyStandardStreams, and the signal mask is added on top. The pid
 * returned by startProgram is what waitForProgram takes.
 */
#include "install/system/spawn.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "base/failure.h"
#include "base/posix_owners.h"
#include "install/system/spawn_descriptors.h"

extern char** environ;

namespace veltra {

pid_t startProgram(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<std::string> strings = argv;
  std::vector<char*> arguments;
  arguments.reserve(strings.size() + 1);
  // posix_spawn takes mutable char pointers, hence the copy; these point into strings, which must
  // stay unchanged until the spawn.
  for (auto& text : strings) arguments.push_back(text.data());
  arguments.push_back(nullptr);
  try {
    SpawnFileActions actions;
    SpawnAttributes attributes;
    inheritOnlyStandardStreams(actions.get(), attributes.get());
    sigset_t none;
    sigemptyset(&none);
    short flags = 0;
    pid_t pid = 0;
    // The flags are read back and extended because inheritOnlyStandardStreams may already have set
    // some, as on macOS; overwriting them would undo its descriptor limit.
    if (posix_spawnattr_getflags(&attributes.get(), &flags) != 0 ||
        posix_spawnattr_setflags(&attributes.get(),
                                 static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK)) != 0 ||
        posix_spawnattr_setsigmask(&attributes.get(), &none) != 0 ||
        posix_spawn(&pid, program.c_str(), &actions.get(), &attributes.get(), arguments.data(),
                    environ) != 0) {
      fail("Failed to start " + program);
    }
    return pid;
  } catch (const Failure&) {
    // Whichever step it was, the program did not start.
    fail("Failed to start " + program);
  }
}

int waitForProgram(pid_t process) noexcept {
  int status = 0;
  while (waitpid(process, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace veltra
