#pragma once

#include <string>

#include "base/posix_owners.h"

namespace veltra {

// Held for as long as an installer runs, so that a second one (from another
// mounted volume, a second terminal, or another account, since
// /Applications is shared) stops before it removes, downloads or changes
// anything. It is a lock of the kernel's (flock) on a file beside the
// bundle: the kernel releases it when its holder ends, however it ends, so a
// killed installer never blocks the next one.
//
// Thread: any; it only holds a descriptor.
class InstallationLock {
 public:
  // Takes the lock at `path` without waiting. Throws failMayNotWrite with
  // the folder that holds `path` when this account may not make files in
  // that folder, "Another Veltra Installer is
  // running: wait for it to finish, then try again" when another process
  // holds the lock, and "Failed to lock the installation: " + path when the
  // file cannot be made or locked otherwise (a link or a folder at the name
  // is refused, never followed).
  explicit InstallationLock(std::string path);
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;
  // Removes the file while still holding the lock, then lets it go. Never
  // throws.
  ~InstallationLock();

 private:
  std::string path_;
  FileDescriptor file_;
};

}  // namespace veltra
