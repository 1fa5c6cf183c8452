#pragma once

#include <cstdint>
#include <string>

#include "base/failure.h"

namespace veltra {

// A failure of the system to create, write or flush something: the action's
// text, ": " and the system's own words for the error number ("Failed to
// write file: /tmp/a.zip: No space left on device"). When the disk, or the
// account's quota on it, is full, the text says so after the system's words:
// " (the disk is full)", or, where it is known how much room the work
// needs, " (the disk is full: the release needs 104.9 MB of space on it)".
// An error number of 0 adds nothing to the action's text.
class SystemFailure : public Failure {
 public:
  SystemFailure(const std::string& action, int error);

  int error() const { return error_; }
  // True for "No space left on device" and a quota exceeded.
  bool diskFull() const { return isDiskFull(error_); }
  // The same failure, saying that `work` ("the release", "the download")
  // needs `bytes` on the disk; itself when the disk is not full or when
  // `bytes` is not known (negative or 0).
  SystemFailure needing(const std::string& work, std::int64_t bytes) const;

  static bool isDiskFull(int error);

 private:
  SystemFailure(const std::string& action, int error, const std::string& need);

  std::string action_;
  int error_;
};

// Throws SystemFailure(action, error).
[[noreturn]] void failWithReason(const std::string& action, int error);

// The system's words for an error number: "No space left on device".
std::string systemReason(int error);

// A size as a person reads it on a Mac, in decimal units with one decimal:
// "104.9 MB", "32.8 KB", "1.2 GB", and "512 bytes" below a kilobyte.
std::string formatSize(std::int64_t bytes);

}  // namespace veltra
