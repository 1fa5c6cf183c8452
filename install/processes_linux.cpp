//===- processes_linux.cpp - Running copies of the product on Linux -------===//
//
// Only the Linux process table lives here: process ids from /proc and each
// process's executable path from its /proc/<pid>/exe link. The search and its
// messages are the same on every system.
//
//===----------------------------------------------------------------------===//

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "install/platform.h"

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The executable path of a process, or false when it cannot be read: the
// process has ended, is a kernel thread or belongs to another user.
bool executablePath(pid_t pid, std::string& path) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(4096);
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
  if (length <= 0) return false;
  path.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

}  // namespace

bool Platform::findRunningCopies(bool kill) const {
  const pid_t self = getpid();
  std::vector<pid_t> pids;
  {
    std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc) throw std::runtime_error("Failed to get process list");
    while (const dirent* entry = readdir(proc.get())) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
    }
  }

  bool found = false;
  for (const pid_t pid : pids) {
    if (pid == 0 || pid == self) continue;
    std::string path;
    if (!executablePath(pid, path)) continue;
    if (!containsIgnoringCase(path, "Veltra.app")) continue;
    found = true;
    if (!kill) break;
    if (::kill(pid, SIGKILL) != 0) throw std::runtime_error("Failed to kill process: " + path);
  }
  return found;
}
