#pragma once

#include <string>

namespace veltra {

// What this account is told when it may not write where the installation
// must: "This account may not write to " + `folder` + ": log in with an
// administrator's account, then run Veltra Installer again". Throws it.
[[noreturn]] void failMayNotWrite(const std::string& folder);

// Makes sure that this account may replace what stands at `path` (a
// trailing separator is ignored) and remove it afterwards: it may write in
// the folder that holds it (or, when nothing is there yet, in the nearest
// folder above that is there), and, when it is a folder itself rather than
// a link, may list and change every folder in it. Throws failMayNotWrite
// naming the first folder it may not change; any other trouble (a
// read-only disk, a folder that goes meanwhile) is left to the steps that
// meet it. Never follows a link.
void requireRightToReplace(const std::string& path);

}  // namespace veltra
