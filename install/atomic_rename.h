#pragma once

#include <string>

namespace veltra {

// The two atomic renames that replacing the bundle needs, over the
// operating system's own calls.

// `from` and `to` both exist and change places in one step. Throws
// "Failed to exchange " + from + " and " + to.
void exchangePaths(const std::string& from, const std::string& to);
// `from` becomes `to`; refused when something stands at `to`. Throws
// "Failed to rename " + from + " to " + to.
void renameWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace veltra
