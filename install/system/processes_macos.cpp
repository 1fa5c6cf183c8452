//===-- install/processes_macos.cpp - The process table, macOS ------------===//
//
// Only macOS process-table code lives here: listProcesses over the process
// table and each process's argument area, both through sysctl(3). Which
// processes are copies of the product, and how they end, is decided in
// processes.cpp for every system.
//
//===----------------------------------------------------------------------===//

#include <sys/sysctl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "install/system/processes.h"

namespace veltra {

namespace {

// How often the process table is asked for when it keeps outgrowing the
// room given to it.
constexpr int kTableAttempts = 4;

struct FreeDeleter {
  void operator()(void* block) const noexcept { std::free(block); }
};

// The size of one process's argument area; 4096 when the system won't say.
size_t argumentAreaSize() {
  int name[] = {CTL_KERN, KERN_ARGMAX};
  int size = 0;
  size_t length = sizeof size;
  if (sysctl(name, 2, &size, &length, nullptr, 0) != 0 || size <= 0) return 4096;
  return static_cast<size_t>(size);
}

// The process's executable path: the string after the argument count at the
// start of its argument area. False when the area cannot be read: the
// process has ended or belongs to another user.
bool executablePath(pid_t pid, size_t areaSize, std::string& path) {
  std::unique_ptr<char, FreeDeleter> area(static_cast<char*>(std::malloc(areaSize)));
  if (!area) return false;
  int name[] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(pid)};
  size_t length = areaSize;
  if (sysctl(name, 3, area.get(), &length, nullptr, 0) != 0 || length <= sizeof(int)) {
    return false;
  }
  const char* start = area.get() + sizeof(int);
  path.assign(start, strnlen(start, length - sizeof(int)));
  return true;
}

}  // namespace

std::vector<ProcessEntry> listProcesses() {
  const size_t areaSize = argumentAreaSize();

  int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  std::unique_ptr<kinfo_proc, FreeDeleter> table;
  size_t tableSize = 0;
  // Processes start between the size query and the read; the room to spare
  // covers that, and a table that outgrew it anyway is asked for again.
  for (int attempt = 1;; ++attempt) {
    size_t needed = 0;
    if (sysctl(name, 3, nullptr, &needed, nullptr, 0) != 0) {
      throw Failure("Failed to get process count");
    }
    tableSize = needed + needed / 4 + 16 * sizeof(kinfo_proc);
    table.reset(static_cast<kinfo_proc*>(std::malloc(tableSize)));
    if (!table) throw Failure("Failed to allocate process list");
    if (sysctl(name, 3, table.get(), &tableSize, nullptr, 0) == 0) break;
    if (errno != ENOMEM || attempt == kTableAttempts) {
      throw Failure("Failed to get process list");
    }
  }

  std::vector<ProcessEntry> processes;
  const size_t count = tableSize / sizeof(kinfo_proc);
  for (size_t i = 0; i < count; ++i) {
    const pid_t pid = table.get()[i].kp_proc.p_pid;
    // Process 0 is the kernel itself.
    if (pid == 0) continue;
    std::string path;
    if (executablePath(pid, areaSize, path)) processes.push_back({pid, std::move(path)});
  }
  return processes;
}

}  // namespace veltra
