#pragma once

#include <spawn.h>

namespace veltra {

// Makes a program started with these spawn settings inherit only the
// standard streams (0, 1 and 2): the installer's own connections and files
// stay with the installer. Returns 0 or the error number of the call that
// failed.
int inheritOnlyStandardStreams(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes);

}  // namespace veltra
