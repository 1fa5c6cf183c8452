#include "install/zip/zip_entry_names.h"

#include <functional>
#include <string_view>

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

std::string canonicalEntryPath(const std::string& name) {
  if (isUnsafeEntryName(name)) return {};
  std::string path;
  path.reserve(name.size());
  for (const std::string_view component : splitAt(name, '/')) {
    if (component.empty() || component == ".") continue;
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

std::string foldedEntryPath(const std::string& path) {
  return asciiLower(path);
}

std::size_t foldedEntryKey(const std::string& path) {
  return std::hash<std::string>{}(foldedEntryPath(path));
}

}  // namespace veltra
