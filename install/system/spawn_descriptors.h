#pragma once

#include <spawn.h>

namespace veltra {

// Makes a program started with these spawn settings inherit only the
// standard streams (0, 1 and 2): the installer's own connections and files
// stay with the installer. Throws Failure("Failed to keep the installer's
// files from a program") when the system refuses.
void inheritOnlyStandardStreams(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes);

}  // namespace veltra
