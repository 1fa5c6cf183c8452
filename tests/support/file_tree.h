#pragma once

#include <map>
#include <string>
#include <tuple>

namespace veltra {

// Everything below a folder, never following a link: relative path ->
// (kind 'd', 'f' or 'l'; a file's permission bits or a link's target; a
// file's content). Two trees compare equal exactly when a user would find
// the same names, kinds, modes, links and bytes.
using FileTree = std::map<std::string, std::tuple<char, std::string, std::string>>;

// The tree below `root`; empty when it is missing.
FileTree treeOf(const std::string& root);

}  // namespace veltra
