#pragma once

#include <dirent.h>
#include <spawn.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "base/failure.h"

namespace veltra {

// Owners of the POSIX handles the installer opens. Each releases its handle
// when it goes, never throws doing so, and a moved-from owner holds nothing.

// A directory stream from opendir(3), closed with closedir(3).
struct DirectoryCloser {
  void operator()(DIR* directory) const noexcept { closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

// A file descriptor, closed with close(2); -1 when there is none. A failed
// close is not reported: the descriptor is gone either way, and retrying it
// could close one that another thread has just been given.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const noexcept { return descriptor_; }
  explicit operator bool() const noexcept { return descriptor_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(descriptor_, -1); }
  // Closes the descriptor held, if any, and holds `descriptor` instead.
  void reset(int descriptor = -1) noexcept {
    const int previous = std::exchange(descriptor_, descriptor);
    if (previous >= 0) close(previous);
  }

 private:
  int descriptor_ = -1;
};

// posix_spawn's two settings objects, initialised when the owner is made and
// destroyed with it. Throws Failure("Failed to prepare a program's start")
// when the system cannot initialise them. Nothing promises that a copy of an
// initialised object may be used in its place, so the owners cannot move.
template <class Settings, int (*Init)(Settings*), int (*Destroy)(Settings*)>
class SpawnSettings {
 public:
  SpawnSettings() {
    if (Init(&settings_) != 0) fail("Failed to prepare a program's start");
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() { Destroy(&settings_); }

  Settings& get() noexcept { return settings_; }

 private:
  Settings settings_;
};

using SpawnFileActions = SpawnSettings<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                       posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnSettings<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace veltra
