#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/posix_owners.h"
#include "install/platform.h"
#include "install/spawn_descriptors.h"

extern char** environ;

namespace veltra {

void Platform::launch(const std::string& executable,
                      const std::vector<std::string>& arguments) const {
  // posix_spawn, not posix_spawnp: a bare name means a file in the working
  // directory, never a program found on the search path.
  std::string program = executable;
  if (program.empty() || program[0] != '/') program = "./" + program;

  std::vector<std::string> strings;
  strings.reserve(arguments.size() + 1);
  strings.push_back(program);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (auto& text : strings) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The product inherits the working directory, environment and standard
  // streams, but none of the installer's connections or files, nor the
  // installation thread's blocked signals, and is not waited for: it runs on
  // after the installer exits.
  try {
    SpawnFileActions actions;
    SpawnAttributes attributes;
    inheritOnlyStandardStreams(actions.get(), attributes.get());
    sigset_t none;
    sigemptyset(&none);
    short flags = 0;
    pid_t pid = 0;
    if (posix_spawnattr_getflags(&attributes.get(), &flags) != 0 ||
        posix_spawnattr_setflags(&attributes.get(),
                                 static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK)) != 0 ||
        posix_spawnattr_setsigmask(&attributes.get(), &none) != 0 ||
        posix_spawn(&pid, program.c_str(), &actions.get(), &attributes.get(), argv.data(),
                    environ) != 0) {
      fail("Failed to launch " + executable);
    }
  } catch (const Failure&) {
    // Whatever step it was, the user is told which program did not start.
    fail("Failed to launch " + executable);
  }
}

}  // namespace veltra
