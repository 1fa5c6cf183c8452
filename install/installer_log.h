#pragma once

#include <exception>
#include <string>

#include "base/mutex.h"
#include "base/posix_owners.h"

namespace veltra {

// The installer's log: one line per event appended to a file, for support to
// read when an installation went wrong on a user's machine. Each line is
// "<UTC time, ISO 8601 with milliseconds> Veltra Installer <version>: <event>".
//
// Logging never fails and never holds the installation up: a log that
// cannot be opened or written is simply not written. Past kRotateBytes the
// file is moved to path + ".old" (replacing an older one) when the log is
// opened, so the two files together stay small. The file and its folder are
// made private to the user (0600 and 0700), and a link standing at the
// file's name is never followed.
class InstallerLog {
 public:
  // The log at `path` (nothing is logged when it is empty); opened at the
  // first write.
  InstallerLog(std::string path, std::string version);
  InstallerLog(const InstallerLog&) = delete;
  InstallerLog& operator=(const InstallerLog&) = delete;

  // HOME + "/Library/Logs/Veltra Installer.log", the place of application
  // logs on macOS; empty without HOME.
  static std::string defaultPath();

  // Appends one line; line breaks in `event` become spaces. Safe to call
  // from any thread.
  void write(const std::string& event) noexcept EXCLUDES(mutex_);
  // The one way a failure that the installation goes on after is told:
  // `prefix` (the step, "Failed to get messages: ") + the failure's text as
  // failureTextForLog gives it. Safe to call from any thread.
  void tolerated(const std::string& prefix, const std::exception& failure) noexcept
      EXCLUDES(mutex_);
  // The same for a failure that is only a text (the path that could not be
  // removed): `prefix` + `detail`.
  void tolerated(const std::string& prefix, const std::string& detail) noexcept EXCLUDES(mutex_);

  static constexpr long kRotateBytes = 1024 * 1024;

 private:
  void open() noexcept REQUIRES(mutex_);

  const std::string path_;
  const std::string version_;
  Mutex mutex_;
  bool opened_ GUARDED_BY(mutex_) = false;
  FileDescriptor fd_ GUARDED_BY(mutex_);
};

// The text of a failure as the log may keep it. The JSON library's parse
// errors quote what they read ("last read: ..."), which in launch.json may be
// the agent identifier: of those only the error's number and position are
// kept ("parse error 101 at byte 27"). Every other text is kept as it is.
// Never throws.
std::string failureTextForLog(const std::exception& failure) noexcept;

}  // namespace veltra
