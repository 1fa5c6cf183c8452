#pragma once

#include <string>
#include <vector>

namespace veltra {

// Runs `argv` (argv[0] an absolute path, its arguments passed unchanged)
// once this process has exited, in a job that outlives it: at most
// kDetachedJobWaitSeconds after the call even if this process is still
// running then. While `argv` fails, it is tried again a second later, up to
// kDetachedJobTries times in all.
//
// The job holds nothing of this process while it waits: it is a small POSIX
// shell, not a copy of this program, so it keeps no executable, library,
// working directory or file of ours in use (a volume this program runs from
// can then be detached). It is nobody's child, has no controlling terminal,
// and its standard streams are /dev/null, so a caller reading this
// process's output until end-of-file never waits for it. Nothing is
// reported back: a job that cannot start simply does not run.
void runDetachedAfterExit(const std::vector<std::string>& argv);

constexpr unsigned kDetachedJobWaitSeconds = 10;
constexpr unsigned kDetachedJobTries = 5;

}  // namespace veltra
