#pragma once

#include <string>

namespace veltra {

// The two atomic renames that replacing the bundle needs, over the
// operating system's own calls.

// What became of a rename that some file systems refuse: network file
// systems (NFS, SMB) and some others know neither the exchange nor the
// rename that refuses to replace.
enum class Renamed { kDone, kRefusedByFileSystem };

// `from` and `to` both exist and change places in one step. Throws
// "Failed to exchange " + from + " and " + to, unless the file system does
// not offer the exchange at all.
Renamed exchangePaths(const std::string& from, const std::string& to);
// `from` becomes `to`; refused when something stands at `to`. Throws
// "Failed to rename " + from + " to " + to, unless the file system does not
// offer this kind of rename at all.
Renamed renameWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace veltra
