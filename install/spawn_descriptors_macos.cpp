// macOS part of starting programs: which descriptors a started program
// keeps. Only spawn settings live here; the launch itself is portable.

#include <spawn.h>

#include "install/spawn_descriptors.h"

namespace veltra {

int inheritOnlyStandardStreams(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes) {
  // Every descriptor closes on exec unless it is named as inherited.
  if (const int error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT)) {
    return error;
  }
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (const int error = posix_spawn_file_actions_addinherit_np(&actions, descriptor)) {
      return error;
    }
  }
  return 0;
}

}  // namespace veltra
