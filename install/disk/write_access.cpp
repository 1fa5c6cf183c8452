#include "install/disk/write_access.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/failure.h"
#include "base/posix_owners.h"

namespace veltra {

namespace {

// What the system answers when this account lacks the right, as against a
// read-only disk or a path that went meanwhile.
bool notAllowed(int error) {
  return error == EACCES || error == EPERM;
}

// To remove what a folder holds, and to list it first.
constexpr int kChangeFolder = R_OK | W_OK | X_OK;

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string folderOf(const std::string& path) {
  const auto separator = path.find_last_of('/');
  if (separator == std::string::npos) return ".";
  return separator == 0 ? "/" : path.substr(0, separator);
}

// Every folder below the folder open at `folder` (whose path is `path`),
// depth first, never through a link.
void requireRightBelow(int folder, const std::string& path) {
  const int listed = dup(folder);
  if (listed < 0) return;
  const DirectoryStream entries(fdopendir(listed));
  if (!entries) {
    close(listed);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = readdir(entries.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (entry->d_type == DT_DIR ||
        (entry->d_type == DT_UNKNOWN &&
         fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))) {
      folders.push_back(name);
    }
  }
  for (const std::string& name : folders) {
    const std::string inner = path + "/" + name;
    if (faccessat(folder, name.c_str(), kChangeFolder, AT_EACCESS) != 0 && notAllowed(errno)) {
      failMayNotWrite(inner);
    }
    const FileDescriptor opened(
        openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened) requireRightBelow(opened.get(), inner);
  }
}

}  // namespace

void failMayNotWrite(const std::string& folder) {
  fail("This account may not write to " + folder +
       ": log in with an administrator's account, then run Veltra Installer again");
}

void requireRightToReplace(const std::string& path) {
  const std::string target = withoutTrailingSeparators(path);
  // The folder that holds it, or would: the nearest one that is there.
  std::string holder = folderOf(target);
  struct stat info;
  while (holder != "/" && holder != "." && lstat(holder.c_str(), &info) != 0 && errno == ENOENT) {
    holder = folderOf(holder);
  }
  if (faccessat(AT_FDCWD, holder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && notAllowed(errno)) {
    failMayNotWrite(holder);
  }
  if (lstat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if (faccessat(AT_FDCWD, target.c_str(), kChangeFolder, AT_EACCESS) != 0 && notAllowed(errno)) {
    failMayNotWrite(target);
  }
  const FileDescriptor folder(
      open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder) requireRightBelow(folder.get(), target);
}

}  // namespace veltra
