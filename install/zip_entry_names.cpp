#include "install/zip_entry_names.h"

#include <sys/stat.h>

#include <string_view>
#include <vector>

#include "base/text.h"

namespace veltra {

// Names that are absolute or hold a ".." component would land outside the
// destination; names with no component but "." (the empty name, ".", "./")
// would land on the destination itself, which an entry must never replace.
bool isUnsafeEntryName(const std::string& name) {
  if (!name.empty() && name[0] == '/') return true;
  bool namesSomething = false;
  for (const std::string_view component : splitAt(name, '/')) {
    if (component == "..") return true;
    if (!component.empty() && component != ".") namesSomething = true;
  }
  return !namesSomething;
}

// True when a symbolic link already stands at one of the name's parent
// directories below the destination (or at the name itself, with
// `includeLast`). Writing there would follow the link out of the bundle: an
// archive can plant "x" -> "/etc" and then carry "x/passwd". The destination
// is written by this process alone and entries are applied one at a time, so
// what lstat sees here is what the next write meets.
bool passesThroughLink(const std::string& destination, char separator, const std::string& name,
                       bool includeLast) {
  std::vector<std::string_view> components;
  bool endsInName = false;
  for (const std::string_view component : splitAt(name, '/')) {
    endsInName = !component.empty() && component != ".";
    if (endsInName) components.push_back(component);
  }
  // A name ending in "/" or "/." writes to its last real component itself,
  // so that one is checked too.
  if (!includeLast && endsInName) components.pop_back();

  std::string path = destination + separator;
  for (const auto& component : components) {
    path += '/';
    path += component;
    struct stat info;
    // Nothing there: the rest is created fresh and cannot be a link.
    if (lstat(path.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) return true;
  }
  return false;
}

}  // namespace veltra
