/*
 * Creates and removes scratch directories and moves whole files as raw bytes, turning failures
 * into std::runtime_error except in the destructor.
 */
#include "tests/support/temp_dir.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "install/platform.h"

namespace veltra {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vlt-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // A test may leave read-only directories behind; make them writable first.
  nftw(
      path_.c_str(),
      [](const char* entry, const struct stat* info, int type, struct FTW*) {
        // Keeps the mode and adds owner access: 0555 becomes 0755. FTW_PHYS keeps the walk from
        // following links out of the tree.
        if (type == FTW_D || type == FTW_DNR) chmod(entry, (info->st_mode & 07777) | S_IRWXU);
        return 0;
      },
      16, FTW_PHYS);
  try {
    Platform().removeAll(path_);
  } catch (...) {
    // A destructor never throws; a leftover temporary directory is harmless.
  }
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here reports a failed write that the stream's destructor would swallow; a failed open
  // also ends up here.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace veltra
