#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltra {

// Starts `program` (a path, used as it is: no search-path look-up) with
// `argv`, the installer's environment and working directory, and only its
// standard streams: none of its connections or files. No signal is blocked
// in the program, whatever the calling thread blocks (the installation's
// thread blocks the quit signals). Returns the program's process id; the
// caller waits for it or lets it run on. Throws Failure("Failed to start " +
// program) when it cannot be started.
pid_t startProgram(const std::string& program, const std::vector<std::string>& argv);

// Waits for the process to end, through interruptions by signals. Returns
// its wait status, or -1 when it is no child of ours.
int waitForProgram(pid_t process) noexcept;

}  // namespace veltra
