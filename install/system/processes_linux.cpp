//===-- install/processes_linux.cpp - The process table, Linux ------------===//
//
// Only Linux process-table code lives here: listProcesses over the process
// ids in /proc and each process's /proc/<pid>/exe link. Which processes are
// copies of the product, and how they end, is decided in processes.cpp for
// every system.
//
//===----------------------------------------------------------------------===//

#include <dirent.h>
#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/posix_owners.h"
#include "install/system/processes.h"

namespace veltra {

namespace {

// A /proc entry names a process when its name is all digits.
bool parsePid(const char* name, pid_t& pid) {
  if (*name < '0' || *name > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(name, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0) return false;
  pid = static_cast<pid_t>(value);
  return true;
}

// The ids of every process, in the order /proc lists them (ascending).
std::vector<pid_t> processIds() {
  const DirectoryStream proc(opendir("/proc"));
  if (!proc) throw Failure("Failed to get process count");
  std::vector<pid_t> pids;
  try {
    pids.reserve(512);
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(proc.get());
      if (entry == nullptr) break;
      pid_t pid = 0;
      if (parsePid(entry->d_name, pid)) pids.push_back(pid);
    }
  } catch (const std::bad_alloc&) {
    throw Failure("Failed to allocate process list");
  }
  if (errno != 0) throw Failure("Failed to get process list");
  return pids;
}

// The process's executable path. False when the link cannot be read: the
// process has ended, is a kernel thread or belongs to another user.
bool executablePath(pid_t pid, std::string& path) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      path.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    // Possibly cut short: read again with room to spare.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::vector<ProcessEntry> listProcesses() {
  std::vector<ProcessEntry> processes;
  for (const pid_t pid : processIds()) {
    std::string path;
    if (executablePath(pid, path)) processes.push_back({pid, std::move(path)});
  }
  return processes;
}

}  // namespace veltra
