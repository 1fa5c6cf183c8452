#include "install/disk/installation_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/failure.h"
#include "install/disk/write_access.h"

namespace veltra {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string folderOf(const std::string& path) {
  const auto separator = path.find_last_of('/');
  if (separator == std::string::npos) return ".";
  return separator == 0 ? "/" : path.substr(0, separator);
}

// What the system answers when this account lacks the right, as against a
// link, a folder or a read-only disk at the name.
bool notAllowed(int error) {
  return error == EACCES || error == EPERM;
}

}  // namespace

InstallationLock::InstallationLock(std::string path) : path_(std::move(path)) {
  const auto cannot = [this] { fail("Failed to lock the installation: " + path_); };
  // The bundle and its swap folder are made in the same folder as the lock:
  // an account that may not write there (a standard account, where only
  // administrators may write to /Applications) can install nothing, and is
  // told so now rather than by a failure halfway.
  const std::string folder = folderOf(path_);
  if (access(folder.c_str(), W_OK | X_OK) != 0 && notAllowed(errno)) failMayNotWrite(folder);
  for (;;) {
    // Read-only is enough for flock, and lets another account's installer
    // lock the file that this one made.
    FileDescriptor file(open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file && notAllowed(errno)) failMayNotWrite(folder);
    struct stat opened;
    if (!file || fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) cannot();
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        fail("Another Veltra Installer is running: wait for it to finish, then try again");
      }
      cannot();
    }
    // The holder before may have removed the file between our open and our
    // lock: a lock on a file no longer at the name guards nothing, so the
    // name is opened again.
    struct stat named;
    if (lstat(path_.c_str(), &named) == 0 && sameFile(opened, named)) {
      file_ = std::move(file);
      return;
    }
  }
}

InstallationLock::~InstallationLock() {
  // Removed while held, so that no other installer locks the file and then
  // finds it gone.
  unlink(path_.c_str());
}

}  // namespace veltra
