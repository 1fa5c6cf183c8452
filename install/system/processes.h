#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltra {

// One process of the system's process table.
struct ProcessEntry {
  pid_t pid;
  std::string executablePath;
};

// Running copies of the product: processes whose executable path contains
// "Veltra.app" in any letter case, never the installer itself. With kill
// false, true at the first copy found and nothing is signalled; with kill
// true, every copy gets SIGKILL. Throws listProcesses' failures and "Failed
// to kill process: " + executable path.
bool findRunningCopies(bool kill);

// Every process whose executable path can be read (not one that has ended
// meanwhile, a kernel thread or, where the system forbids it, another
// user's), in the order the system lists them; the caller is among them.
// Signals nothing. Throws "Failed to get process count", "Failed to allocate
// process list" or "Failed to get process list". One definition per
// operating system, in processes_<system>.cpp.
std::vector<ProcessEntry> listProcesses();

}  // namespace veltra
