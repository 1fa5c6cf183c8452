//===-- install/volumes_macos.cpp - Installer volume eject, macOS ----------===//
//
// Only macOS mount-table code lives here: the mounts through getmntinfo(3),
// and a detached job that runs `hdiutil detach` on one of them a second
// later. The Linux twin, volumes_linux.cpp, has the same steps over
// /proc/self/mounts and umount(8).
//
//===----------------------------------------------------------------------===//

#include <errno.h>
#include <fcntl.h>
#include <sys/param.h>
#include <sys/ucred.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "install/platform.h"

namespace {

constexpr const char kInstallerVolume[] = "Veltra Installer";
constexpr const char kDetachTool[] = "/usr/bin/hdiutil";

std::vector<std::string> mountPoints() {
  struct statfs* mounts = nullptr;
  // MNT_WAIT: fresh information, not the kernel's cached list.
  const int count = getmntinfo(&mounts, MNT_WAIT);
  if (count <= 0) throw std::runtime_error("Failed to get mounts");
  std::vector<std::string> points;
  for (int i = 0; i < count; ++i) points.push_back(mounts[i].f_mntonname);
  return points;
}

// Closes every descriptor from 3 up, so the job holds none of the
// installer's files, sockets or pipes open.
void closeInheritedDescriptors(int limit) {
  for (int fd = 3; fd < limit; ++fd) close(fd);
}

// Starts a job that outlives the installer: it waits one second, long enough
// for the installer to exit and release the volume, then detaches the volume
// without a shell. Nothing is reported back: a job that cannot start, or a
// volume still busy, leaves the volume mounted.
void detachLater(const std::string& mountPoint) {
  // Everything the job needs is prepared before fork: the child only makes
  // async-signal-safe calls.
  std::string tool = kDetachTool;
  std::string command = "detach";
  std::string point = mountPoint;
  char* argv[] = {tool.data(), command.data(), point.data(), nullptr};
  rlimit files{};
  int limit = 65536;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536) {
    limit = static_cast<int>(files.rlim_cur);
  }

  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    // A new session, then a second fork: the job is nobody's child and can
    // never get a controlling terminal.
    setsid();
    if (fork() != 0) _exit(0);
    // A caller reading the installer's output until end-of-file must not
    // wait for the job.
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    closeInheritedDescriptors(limit);
    unsigned int left = 1;
    while (left > 0) left = sleep(left);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void Platform::ejectInstallerVolume() const {
  for (const auto& point : mountPoints()) {
    if (containsIgnoringCase(point, kInstallerVolume)) detachLater(point);
  }
}
