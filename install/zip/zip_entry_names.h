#pragma once

#include <cstddef>
#include <string>

namespace veltra {

// The rules by which an archive's entry names become paths below a
// destination, shared by the extraction and the streamed unpacking, so that
// both write exactly the same places.

// True for a name that is absolute or holds a ".." component (it would land
// outside the destination), and for a name with no component but "." (the
// empty name, ".", "./"), which would land on the destination itself.
bool isUnsafeEntryName(const std::string& name);

// The one path that a name stands for below the destination: its
// components but the empty ones and ".", joined by "/". So "a/b",
// "a//b", "./a/b" and "a/b/." are all "a/b", and every comparison of two
// entries' places compares these. Empty for a name that isUnsafeEntryName
// refuses.
std::string canonicalEntryPath(const std::string& name);

// The key under which a folder that ignores case (the Mac's default file
// system) files a canonical path: two paths with one key may be one file
// there. Only ASCII is folded; the file system's own answer (a file that is
// already there) covers the rest.
std::string foldedEntryPath(const std::string& path);
// A hash of foldedEntryPath(path), for sets of many paths: equal keys are
// taken for one place, so a rare collision only sends the archive to the
// whole extraction, as a true alias does.
std::size_t foldedEntryKey(const std::string& path);

}  // namespace veltra
