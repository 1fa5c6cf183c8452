// macOS part of starting programs: which descriptors a started program
// keeps. Only spawn settings live here; the launch itself is portable.

#include <spawn.h>

#include "base/failure.h"
#include "install/system/spawn_descriptors.h"

namespace veltra {

void inheritOnlyStandardStreams(posix_spawn_file_actions_t& actions,
                                posix_spawnattr_t& attributes) {
  // Every descriptor closes on exec unless it is named as inherited.
  bool refused = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT) != 0;
  for (int descriptor = 0; descriptor <= 2 && !refused; ++descriptor) {
    refused = posix_spawn_file_actions_addinherit_np(&actions, descriptor) != 0;
  }
  if (refused) fail("Failed to keep the installer's files from a program");
}

}  // namespace veltra
