#pragma once

#include <string>

namespace veltra {

class Platform;

// The record kept in "launch.json" in the configuration directory: which agent
// the launch service registered, what was installed, and where it starts.
struct LaunchConfiguration {
  std::string id;
  std::string platform;
  std::string channel;
  std::string version;
  std::string location;    // the bundle directory, with its trailing separator
  std::string executable;  // relative to location
  bool staging = false;

  // True when the file itself (not a link to it) is a regular file.
  static bool exists(const Platform& platform, const std::string& configDirectory);
  // Fills every field from the file. Throws the JSON library's exceptions
  // (parse error 101, type errors 302 and 305) with their own texts, and
  // "JSON nested deeper than 64 levels" for a document nested deeper; fields
  // assigned before a failure keep their new values.
  void read(const Platform& platform, const std::string& configDirectory);
  // Replaces the file (4-space pretty print, sorted keys, "staging" only when
  // true, final newline), creating the directory first. Throws the directory
  // creation failure, the JSON library's type error 316 for invalid UTF-8,
  // and SystemFailure "Failed to write launch configuration: " + path, with
  // the system's reason, when the file cannot be opened, written, flushed or
  // closed. Once it returns, the file and the
  // directory's entry for it are on the disk.
  void write(const Platform& platform, const std::string& configDirectory) const;
};

}  // namespace veltra
