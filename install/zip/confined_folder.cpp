#include "install/zip/confined_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <utility>

namespace veltra {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders are made for what is installed: others may look inside, never
// add, remove or rename anything.
constexpr mode_t kFolderMode = 0755;

}  // namespace

ConfinedFolder::ConfinedFolder(std::string path)
    : path_(std::move(path)), root_(open(path_.c_str(), kFolderFlags)) {}

void ConfinedFolder::reopen() {
  folders_.clear();
  root_.reset(open(path_.c_str(), kFolderFlags));
}

std::string ConfinedFolder::pathOf(const std::string& relative) const {
  return path_ + "/" + relative;
}

int ConfinedFolder::folder(const std::string& relative, Missing missing, std::size_t* failedAt) {
  if (!root_) return -1;
  if (relative.empty()) return root_.get();
  // Entries come folder by folder, or alternate between a few: the folder
  // is most often one of the last ones. A folder below the root is removed
  // only by a link made in its place, which forgets it (forgetFolders), so
  // a descriptor kept stays the folder's.
  const auto kept = folders_.find(relative);
  if (kept != folders_.end()) return kept->second.get();
  int found = openBeneath(relative);
  // Where the system has no such call, and to make what is missing or to
  // tell which component failed, the walk decides.
  if (found < 0) found = walk(relative, missing, failedAt);
  if (found < 0) return -1;
  if (folders_.size() >= kMostFolders) folders_.clear();
  folders_.emplace(relative, FileDescriptor(found));
  return found;
}

int ConfinedFolder::walk(const std::string& relative, Missing missing, std::size_t* failedAt) {
  // Component by component, each opened from the one before without
  // following a link: O_NOFOLLOW refuses a link (ELOOP), O_DIRECTORY
  // anything else but a folder (ENOTDIR).
  FileDescriptor current(fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  std::size_t start = 0;
  while (current && start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string component = relative.substr(start, end - start);
    // Below a descriptor a path may grow without end, but no program could
    // use a folder whose path the system cannot take.
    if (path_.size() + 1 + end >= PATH_MAX) {
      if (failedAt != nullptr) *failedAt = end;
      errno = ENAMETOOLONG;
      return -1;
    }
    int next = openat(current.get(), component.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && missing == Missing::kMake) {
      if (allowance_ == 0) {
        errno = EDQUOT;
      } else if (mkdirat(current.get(), component.c_str(), kFolderMode) == 0) {
        --allowance_;
        ++made_;
        next = openat(current.get(), component.c_str(), kFolderFlags);
      } else if (errno == EEXIST) {
        // Made meanwhile, or a dangling link, which the open refuses.
        next = openat(current.get(), component.c_str(), kFolderFlags);
      }
    }
    if (next < 0) {
      // Linux answers ENOTDIR for a link opened with both flags: tell the
      // two apart, since a link on the way is no failure of the folder's.
      const int error = errno;
      struct stat info;
      if ((error == ENOTDIR || error == ELOOP) &&
          fstatat(current.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
      } else {
        errno = error;
      }
      if (failedAt != nullptr) *failedAt = end;
      return -1;
    }
    current.reset(next);
    start = end + 1;
  }
  return current.release();
}

int ConfinedFolder::parentOf(const std::string& relative, Missing missing, std::string& leaf) {
  const std::size_t slash = relative.rfind('/');
  leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
  return folder(slash == std::string::npos ? std::string() : relative.substr(0, slash), missing);
}

FileDescriptor ConfinedFolder::createFile(const std::string& relative, Existing existing,
                                          unsigned mode) {
  std::string leaf;
  const int parent = parentOf(relative, Missing::kMake, leaf);
  if (parent < 0 || leaf.empty()) return FileDescriptor();
  // Not checked: whatever stays makes the exclusive open below fail.
  if (existing == Existing::kReplace) unlinkat(parent, leaf.c_str(), 0);
  return FileDescriptor(openat(parent, leaf.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(mode)));
}

bool ConfinedFolder::createLink(const std::string& relative, const std::string& target) {
  std::string leaf;
  const int parent = parentOf(relative, Missing::kMake, leaf);
  if (parent < 0 || leaf.empty()) return false;
  // A file or a link at the name goes, and so does a folder when it is
  // empty: unlinkat answers EISDIR (Linux) or EPERM (macOS) for a folder,
  // and AT_REMOVEDIR removes only an empty one, never what a link names.
  // Not checked: whatever stays makes symlinkat fail below (EEXIST).
  if (unlinkat(parent, leaf.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM) &&
      unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0) {
    forgetFolders(relative);
  }
  return symlinkat(target.c_str(), parent, leaf.c_str()) == 0;
}

void ConfinedFolder::forgetFolders(const std::string& relative) {
  for (auto kept = folders_.begin(); kept != folders_.end();) {
    const std::string& path = kept->first;
    const bool below = path.size() > relative.size() && path[relative.size()] == '/' &&
                       path.compare(0, relative.size(), relative) == 0;
    kept = path == relative || below ? folders_.erase(kept) : std::next(kept);
  }
}

bool ConfinedFolder::setMode(const std::string& relative, unsigned mode) {
  std::string leaf;
  const int parent = parentOf(relative, Missing::kFail, leaf);
  if (parent < 0 || leaf.empty()) return false;
  return changeModeBeneath(parent, leaf.c_str(), mode & 07777);
}

std::optional<std::string> ConfinedFolder::readSmallFile(const std::string& relative,
                                                         std::size_t limit) {
  std::string leaf;
  const int parent = parentOf(relative, Missing::kFail, leaf);
  if (parent < 0 || leaf.empty()) return std::nullopt;
  // O_NONBLOCK: opening a pipe that stood there must not wait for a writer.
  const FileDescriptor file(
      openat(parent, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes(limit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t count = read(file.get(), &bytes[got], bytes.size() - got);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  if (got > limit) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

}  // namespace veltra
