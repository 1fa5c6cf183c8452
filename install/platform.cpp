#include "install/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "base/failure.h"
#include "base/posix_owners.h"
#include "base/system_failure.h"
#include "base/text.h"
#include "install/disk/atomic_rename.h"
#include "install/disk/disk_sync.h"

namespace veltra {

namespace {

// Both separators count when a path is split: the archive's names may use
// either.
std::string::size_type lastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

template <class Stream>
void openBuffer(Stream& stream, const std::string& path, std::ios_base::openmode mode) {
  if (stream.rdbuf()->open(path, mode)) {
    stream.clear();
  } else {
    stream.setstate(std::ios_base::failbit);
  }
}

}  // namespace

std::string Platform::installDirectory() const {
  return "/Applications/Veltra.app/";
}

std::string Platform::tempDirectory() const {
  return "/tmp/";
}

std::string Platform::installSwapDirectory() const {
  return "/Applications/.Veltra.app.new";
}

std::string Platform::lockFile() const {
  return "/Applications/.Veltra.app.lock";
}

namespace {

std::string home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) throw Failure("Failed to get home directory");
  return home;
}

}  // namespace

std::string Platform::configDirectory() const {
  return home() + "/Library/Application Support/veltra/";
}

std::string Platform::configSwapDirectory() const {
  return home() + "/Library/Application Support/.veltra.new";
}

void Platform::createDirectories(const std::string& path) const {
  // A loop, not a recursion per component: an archive's names may hold tens
  // of thousands of them. The walk goes up to the deepest ancestor that
  // exists, cutting a copy of the path in place, then creates downwards.
  std::string prefix = path;
  std::vector<std::string::size_type> missing;
  std::string::size_type end = path.size();
  for (;;) {
    prefix[end] = '\0';
    struct stat info;
    if (stat(prefix.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) break;
      fail("Failed to create directory: " + path.substr(0, end));
    }
    missing.push_back(end);
    const auto separator = end == 0 ? std::string::npos : path.find_last_of("/\\", end - 1);
    if (separator == std::string::npos) break;
    end = separator;
  }
  prefix = path;
  for (auto next = missing.rbegin(); next != missing.rend(); ++next) {
    prefix[*next] = '\0';
    // EEXIST is what a trailing separator (its parent was just made) or a
    // dangling link gives; neither is a failure.
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      failWithReason("Directory creation failed: " + path.substr(0, *next), error);
    }
    prefix[*next] = path[*next];
  }
}

void Platform::createParentDirectories(const std::string& path) const {
  const auto separator = lastSeparator(path);
  if (separator != std::string::npos) createDirectories(path.substr(0, separator));
}

void Platform::createSymlink(const std::string& path, const std::string& target) const {
  // Not checked: whatever cannot be removed makes symlink() fail below.
  removeFile(path);
  if (symlink(target.c_str(), path.c_str()) != 0) {
    const int error = errno;
    failWithReason("Failed to create symlink: " + path, error);
  }
}

void Platform::setFileMode(const std::string& path, unsigned short mode) const {
  if (chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    fail("Failed set file attributes: " + path);
  }
}

int Platform::removeFile(const std::string& path) const {
  // A trailing separator would make the system look through a link at the
  // name and remove what it leads to.
  return std::remove(withoutTrailingSeparators(path).c_str());
}

void Platform::removeAll(const std::string& path) const {
  // Depth first with a stack of its own rather than a recursion per level,
  // so that a tree of any depth is removed without exhausting the call
  // stack. A directory is listed whole and closed before its entries are
  // visited, so no more than one directory is open at a time.
  //
  // The tree's own path is looked at without its trailing separators, which
  // would make the system look through a link standing there: a link at the
  // path is removed as a link, and what it leads to is never touched.
  // Messages and the paths of entries keep the path as it was given.
  struct Pending {
    std::string path;
    bool listed;  // its entries are already on the stack, above it
  };
  const std::string root = withoutTrailingSeparators(path);
  const auto onDisk = [&](const std::string& entry) { return entry == path ? root : entry; };
  std::vector<Pending> stack{{path, false}};
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.listed) {
      if (rmdir(onDisk(top.path).c_str()) != 0) fail("Failed to delete directory: " + top.path);
      stack.pop_back();
      continue;
    }
    const std::string current = top.path;
    const std::string target = onDisk(current);
    struct stat info;
    if (lstat(target.c_str(), &info) != 0) {
      stack.pop_back();
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      top.listed = true;
      std::vector<std::string> names;
      {
        const DirectoryStream dir(opendir(target.c_str()));
        if (!dir) fail("Failed to read directory: " + current);
        while (const dirent* entry = readdir(dir.get())) {
          const std::string name = entry->d_name;
          if (name != "." && name != "..") names.push_back(name);
        }
      }
      // `top` may move as the stack grows; only copies are used from here.
      for (auto name = names.rbegin(); name != names.rend(); ++name) {
        stack.push_back({current + '/' + *name, false});
      }
      continue;
    }
    stack.pop_back();
    if (S_ISLNK(info.st_mode)) {
      if (unlink(target.c_str()) != 0) fail("Failed to delete symlink: " + current);
    } else if (S_ISREG(info.st_mode)) {
      if (unlink(target.c_str()) != 0) fail("Failed to delete file: " + current);
    } else {
      // Pipes, sockets and device nodes: removed if possible, never an error.
      unlink(target.c_str());
    }
  }
}

std::string Platform::setAsideName(const std::string& staged) {
  return withoutTrailingSeparators(staged) + ".old";
}

std::string Platform::wholeMarkName(const std::string& staged) {
  return withoutTrailingSeparators(staged) + ".whole";
}

namespace {

std::string parentOf(const std::string& path) {
  const auto separator = path.find_last_of('/');
  if (separator == std::string::npos) return ".";
  return separator == 0 ? "/" : path.substr(0, separator);
}

// Puts the entries of the folder that holds `path` on the disk.
bool flushFolderOf(const std::string& path) noexcept {
  const FileDescriptor folder(open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && flushToDisk(folder.get());
}

// The empty file at `mark`, on the disk with its entry. Never through a
// link standing at the name.
bool markWhole(const std::string& mark) {
  const FileDescriptor file(
      open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  return file && flushToDisk(file.get()) && flushFolderOf(mark);
}

// Takes the mark away, on the disk before anything at the swap name is
// removed. Not checked: a mark that stays is removed with the swap name's
// leftovers, and the set-aside copy it would point past is gone by then or
// back in place.
void unmarkWhole(const std::string& mark) noexcept {
  if (unlink(mark.c_str()) == 0) static_cast<void>(flushFolderOf(mark));
}

}  // namespace

void Platform::replaceDirectory(const std::string& staged, const std::string& target) const {
  // Without trailing separators a link at target is moved itself, not the
  // directory it leads to.
  const std::string from = withoutTrailingSeparators(staged);
  const std::string to = withoutTrailingSeparators(target);
  // Whichever it is, the rename fails should the target appear or go
  // meanwhile; the failure names the target, as the caller knows it.
  try {
    if (!exists(to)) {
      if (renameWithoutReplacing(from, to) == Renamed::kRefusedByFileSystem &&
          (exists(to) || std::rename(from.c_str(), to.c_str()) != 0)) {
        fail("Failed to rename " + from + " to " + to);
      }
    } else if (exchangePaths(from, to) == Renamed::kRefusedByFileSystem) {
      // In steps, each of which leaves a whole version at a known name. The
      // mark, on the disk before the first step, tells a later run that
      // what stands at the swap name is whole (the caller wrote and flushed
      // it before this call), so that it may take target's place should
      // this process end between the steps.
      const std::string aside = setAsideName(staged);
      const std::string mark = wholeMarkName(staged);
      const auto cannot = [&] { fail("Failed to move " + from + " to " + to); };
      if (exists(aside) || !markWhole(mark)) cannot();
      if (std::rename(to.c_str(), aside.c_str()) != 0) {
        unmarkWhole(mark);
        cannot();
      }
      if (std::rename(from.c_str(), to.c_str()) != 0) {
        // The old one goes back, so that target is missing only for a
        // moment. The new one is no longer to be installed: should even
        // this rename fail, the next run puts the old one back
        // (finishReplacement).
        if (std::rename(aside.c_str(), to.c_str()) == 0) {
          // Not checked: the failure below is reported either way.
          static_cast<void>(flushFolderOf(to));
        }
        unmarkWhole(mark);
        cannot();
      }
      // Not checked: what is set aside is removed with the swap name's
      // leftovers either way.
      static_cast<void>(std::rename(aside.c_str(), from.c_str()));
      unmarkWhole(mark);
    }
    flushFile(parentOf(to));
  } catch (const Failure&) {
    fail("Failed to replace " + target);
  }
}

bool Platform::finishReplacement(const std::string& staged, const std::string& target) const {
  const std::string from = withoutTrailingSeparators(staged);
  const std::string to = withoutTrailingSeparators(target);
  const std::string aside = setAsideName(staged);
  if (!exists(aside) || exists(to)) return false;
  // Forward only to a new version known to be whole, else back to the old
  // one: without its mark, what stands at the swap name may be a removal
  // cut short.
  const std::string& whole =
      isDirectory(from) && isRegularFile(wholeMarkName(staged)) ? from : aside;
  if (std::rename(whole.c_str(), to.c_str()) != 0) fail("Failed to replace " + target);
  try {
    flushFile(parentOf(to));
  } catch (const Failure&) {
    fail("Failed to replace " + target);
  }
  return true;
}

void Platform::flushTree(const std::string& path) const {
  if (!flushTreeToDisk(withoutTrailingSeparators(path))) {
    const int error = errno;
    failWithReason("Failed to write to disk: " + path, error);
  }
}

void Platform::flushFile(const std::string& path) const {
  // Without waiting at a pipe for a writer; a pipe or a device keeps
  // nothing on the disk to flush.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (!file || fstat(file.get(), &info) != 0) {
    const int error = errno;
    failWithReason("Failed to write to disk: " + path, error);
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return;
  if (!flushToDisk(file.get())) {
    const int error = errno;
    failWithReason("Failed to write to disk: " + path, error);
  }
}

bool Platform::exists(const std::string& path) const {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool Platform::isDirectory(const std::string& path) const {
  struct stat info;
  return lstat(withoutTrailingSeparators(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Platform::isRegularFile(const std::string& path) const {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void Platform::openFile(std::ifstream& stream, const std::string& path,
                        std::ios_base::openmode mode) const {
  openBuffer(stream, path, mode);
}

void Platform::openFile(std::ofstream& stream, const std::string& path,
                        std::ios_base::openmode mode) const {
  openBuffer(stream, path, mode);
}

}  // namespace veltra
