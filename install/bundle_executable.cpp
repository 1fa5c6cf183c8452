#include "install/bundle_executable.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string_view>
#include <vector>

#include "base/posix_owners.h"
#include "base/text.h"

namespace veltra {

namespace {

// As the system's own limit on links in one path (MAXSYMLINKS on macOS).
constexpr int kMostLinks = 32;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components of `path` that move: no empty or "." ones.
void appendComponents(std::string_view path, std::deque<std::string>& to, bool atFront) {
  std::vector<std::string> found;
  for (const std::string_view component : splitAt(path, '/')) {
    if (!component.empty() && component != ".") found.emplace_back(component);
  }
  if (atFront) {
    to.insert(to.begin(), found.begin(), found.end());
  } else {
    to.insert(to.end(), found.begin(), found.end());
  }
}

}  // namespace

bool namesPathInsideBundle(const std::string& executable) {
  if (executable.empty() || executable[0] == '/' || executable.find('\0') != std::string::npos) {
    return false;
  }
  std::deque<std::string> components;
  appendComponents(executable, components, false);
  std::size_t depth = 0;
  for (const std::string& component : components) {
    if (component != "..") {
      ++depth;
    } else if (depth-- == 0) {
      return false;
    }
  }
  return depth > 0;
}

Reach reachBelow(const std::string& bundle, const std::string& executable) {
  if (!namesPathInsideBundle(executable)) return Reach::kOutside;
  // The folders on the way, from the bundle's down: ".." is the one before.
  std::vector<FileDescriptor> way;
  way.emplace_back(open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!way.back()) return Reach::kMissing;
  std::deque<std::string> left;
  appendComponents(executable, left, false);
  int links = 0;
  while (!left.empty()) {
    const std::string component = left.front();
    left.pop_front();
    if (component == "..") {
      if (way.size() == 1) return Reach::kOutside;
      way.pop_back();
      continue;
    }
    const int here = way.back().get();
    struct stat info;
    if (fstatat(here, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Reach::kMissing;
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t length = readlinkat(here, component.c_str(), target, sizeof target);
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return Reach::kMissing;
      // An absolute target names a place whatever the bundle holds.
      if (target[0] == '/' || ++links > kMostLinks) return Reach::kOutside;
      appendComponents(std::string_view(target, static_cast<std::size_t>(length)), left, true);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      way.emplace_back(openat(here, component.c_str(), kFolderFlags));
      if (!way.back()) return Reach::kMissing;
      continue;
    }
    // The program itself: the last component, and a regular file.
    return left.empty() && S_ISREG(info.st_mode) ? Reach::kInside : Reach::kMissing;
  }
  // The path ends at a folder.
  return Reach::kMissing;
}

}  // namespace veltra
