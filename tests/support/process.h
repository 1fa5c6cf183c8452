#pragma once

#include <map>
#include <string>
#include <vector>

// What a finished child process left: its exit status (or 128 + the signal
// that ended it) and everything it wrote.
struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` without a shell and waits for it. `environment` replaces the
// whole environment of the child, so a test states every variable it relies
// on. Throws std::runtime_error when the program cannot be started.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment);

// The null-terminated array of pointers into `strings` that exec and spawn
// calls take; valid while `strings` lives unchanged.
std::vector<char*> execArguments(std::vector<std::string>& strings);

// The variables a headless run of the installer needs: SDL's dummy video
// driver with its software renderer, PATH, and HOME in `home`.
std::map<std::string, std::string> headlessEnvironment(const std::string& home);
