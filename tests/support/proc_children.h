#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltra {

// Starting programs as children and learning how they ended, for tests of
// code that finds, signals or launches processes.

// Starts `path` with `argv` (argv[0] included; it need not be the path) and
// returns once the program runs, so /proc already shows its executable. With
// `uid` >= 0 the program runs as that user and group id. Throws
// std::runtime_error when it cannot be started.
pid_t startProgram(const std::string& path, const std::vector<std::string>& argv, int uid = -1);

// Waits up to `seconds` for the child to end and names how it ended:
// "KILL" or "TERM" (the signal), "exit N", or "running" when it still runs.
std::string waitForEnd(pid_t pid, double seconds = 10);

// Sends SIGTERM and then waits: "TERM" means it was running untouched until
// now; "KILL" means something had killed it before.
std::string stopAndReport(pid_t pid);

// Copies the file at `from` to `to` with mode 0755, creating the missing
// directories of `to` on the way.
void copyProgram(const std::string& from, const std::string& to);

}  // namespace veltra
