/*
 * Composes the message of a failed system operation from the action, the system's reason and, on a
 * full disk, a note on space. The text is fixed at construction; the action and error number are
 * kept beside it so that needing() can compose a fuller one. systemReason() and formatSize()
 * supply the variable parts.
 */
#include "base/system_failure.h"

#include <errno.h>
#include <string.h>

#include <cstdio>
#include <iterator>

namespace veltra {

namespace {

// strerror_r comes in two kinds: the GNU one returns the text, the POSIX
// one (macOS) fills the buffer and returns 0.
[[maybe_unused]] const char* reasonText(const char* returned, const char*) {
  return returned;
}
[[maybe_unused]] const char* reasonText(int returned, const char* buffer) {
  return returned == 0 ? buffer : "Unknown error";
}

std::string fullText(const std::string& action, int error, const std::string& need) {
  if (error == 0) return action;
  std::string text = action + ": " + systemReason(error);
  if (SystemFailure::isDiskFull(error)) {
    text += need.empty() ? " (the disk is full)" : " (the disk is full: " + need + ")";
  }
  return text;
}

}  // namespace

SystemFailure::SystemFailure(const std::string& action, int error)
    : SystemFailure(action, error, std::string()) {}

// The base is built before the members, so fullText() must work from the parameters: action_ and
// error_ are not set yet.
SystemFailure::SystemFailure(const std::string& action, int error, const std::string& need)
    : Failure(fullText(action, error, need)), action_(action), error_(error) {}

SystemFailure SystemFailure::needing(const std::string& work, std::int64_t bytes) const {
  if (!diskFull() || bytes <= 0) return *this;
  // Starts again from the bare action, so a second call replaces an earlier need instead of adding
  // to it.
  return SystemFailure(action_, error_, work + " needs " + formatSize(bytes) + " of space on it");
}

bool SystemFailure::isDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT;
}

void failWithReason(const std::string& action, int error) {
  throw SystemFailure(action, error);
}

std::string systemReason(int error) {
  char buffer[256] = "";
  // The return type of strerror_r picks the overload. The GNU one may leave the buffer untouched,
  // so its returned pointer is what counts.
  return reasonText(strerror_r(error, buffer, sizeof buffer), buffer);
}

std::string formatSize(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  const struct {
    double size;
    const char* name;
  } units[] = {{1e3, "KB"}, {1e6, "MB"}, {1e9, "GB"}, {1e12, "TB"}};
  // 104,900,000 bytes is 104900.0 in KB, so it moves on to MB and stops at 104.9.
  std::size_t unit = 0;
  // Rounded as printed, so that 999,960 bytes read "1.0 MB", not "1000.0 KB".
  while (unit + 1 < std::size(units) && static_cast<double>(bytes) / units[unit].size >= 999.95) {
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / units[unit].size,
                units[unit].name);
  return text;
}

}  // namespace veltra
