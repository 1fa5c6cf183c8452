// Linux part of starting programs: which descriptors a started program
// keeps. Only spawn settings live here; the launch itself is portable.

#include <spawn.h>

#include "base/failure.h"
#include "install/system/spawn_descriptors.h"

namespace veltra {

void inheritOnlyStandardStreams(posix_spawn_file_actions_t& actions, posix_spawnattr_t&) {
  if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
    fail("Failed to keep the installer's files from a program");
  }
}

}  // namespace veltra
