#pragma once

#include <string>

namespace veltra {

// A fresh directory under the system's temporary directory (TMPDIR honoured),
// removed with everything in it when the object goes. Never the installer's
// own locations.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Small file helpers for tests.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

}  // namespace veltra
