/*
 * Walks a folder with an explicit stack of relative paths instead of recursion. Entries are
 * examined with lstat, so a link is recorded by its target and never entered, and only real
 * directories go back on the stack.
 */
#include "tests/support/file_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/posix_owners.h"
#include "tests/support/temp_dir.h"

namespace veltra {

FileTree treeOf(const std::string& root) {
  FileTree tree;
  // The empty path stands for the root itself, which gets no entry of its own.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    DirectoryStream directory(opendir((root + "/" + relative).c_str()));
    if (!directory) continue;
    while (const dirent* entry = readdir(directory.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = relative.empty() ? name : relative + "/" + name;
      const std::string full = root + "/" + path;
      struct stat info;
      if (lstat(full.c_str(), &info) != 0) continue;
      if (S_ISLNK(info.st_mode)) {
        char target[4096];
        // readlink adds no terminating NUL, so its length bounds the text; a failure (-1) gives an
        // empty target.
        const ssize_t length = readlink(full.c_str(), target, sizeof target);
        tree[path] = {'l', std::string(target, length > 0 ? length : 0), ""};
      } else if (S_ISDIR(info.st_mode)) {
        // The mode is written in decimal: 0755 becomes "493".
        tree[path] = {'d', std::to_string(info.st_mode & 07777), ""};
        pending.push_back(path);
      } else {
        tree[path] = {'f', std::to_string(info.st_mode & 07777), readFile(full)};
      }
    }
  }
  return tree;
}

}  // namespace veltra
