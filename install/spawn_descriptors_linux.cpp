// Linux part of starting programs: which descriptors a started program
// keeps. Only spawn settings live here; the launch itself is portable.

#include <spawn.h>

#include "install/spawn_descriptors.h"

namespace veltra {

int inheritOnlyStandardStreams(posix_spawn_file_actions_t& actions, posix_spawnattr_t&) {
  return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace veltra
