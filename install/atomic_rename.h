#pragma once

namespace veltra {

// The two atomic renames that replacing the bundle needs, over the
// operating system's own calls. Each returns 0 on success, or -1 with errno
// set.

// `from` and `to` both exist and change places in one step.
int exchangePaths(const char* from, const char* to);
// `from` becomes `to`; fails with EEXIST when something stands at `to`.
int renameWithoutReplacing(const char* from, const char* to);

}  // namespace veltra
