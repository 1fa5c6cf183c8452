/*
 * Writes shell scripts that log how they were called, and reads that log back. Both sides share
 * one format: the name and arguments joined by unit separators, with a record separator closing
 * the call. The script text spells the separators as octal escapes, so they must stay equal to the
 * constants here.
 */
#include "tests/support/sandbox_stand_ins.h"

#include <sys/stat.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

// Arguments are separated by the unit separator and calls end with the
// record separator, so spaces, quotes and newlines in arguments survive.
constexpr char kUnitSeparator = '\037';
constexpr char kRecordSeparator = '\036';

// Closes the quotes around each single quote and escapes it, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

}  // namespace

void writeRecordingStandIn(const std::string& directory, const std::string& name,
                           const std::string& log, const std::string& output) {
  std::string script =
      "#!/bin/sh\n"
      "# A recording stand-in: it runs nothing.\n"
      "while IFS= read -r line; do :; done\n"
      "unit=$(printf '\\037')\n"
      "record=${0##*/}\n"
      "for argument in \"$@\"; do record=\"$record$unit$argument\"; done\n"
      "printf '%s\\036' \"$record\" >> " +
      quoted(log) + "\n";
  // The text is an argument of printf, not its format, so percent signs and backslashes come out
  // unchanged.
  if (!output.empty()) script += "printf '%s' " + quoted(output) + "\n";
  const std::string path = directory + "/" + name;
  writeFile(path, script);
  if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("chmod failed: " + path);
}

void writeRecordingStandIns(const std::string& directory, const std::vector<std::string>& names,
                            const std::string& log) {
  for (const auto& name : names) writeRecordingStandIn(directory, name, log, "");
}

std::vector<std::vector<std::string>> readRecordedCalls(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return {};
  std::vector<std::vector<std::string>> calls;
  // Starts with one empty string for the name to grow in. A log of rm, unit separator, -f, record
  // separator gives {"rm", "-f"}.
  std::vector<std::string> call(1);
  for (const char c : readFile(path)) {
    if (c == kUnitSeparator) {
      call.emplace_back();
    } else if (c == kRecordSeparator) {
      calls.push_back(call);
      call.assign(1, std::string());
    } else {
      call.back() += c;
    }
  }
  // Text after the last record separator is not returned.
  return calls;
}

}  // namespace veltra
