#pragma once

#include <string>

namespace veltra {

// The rules by which an archive's entry names become paths below a
// destination, shared by the extraction and the streamed unpacking, so that
// both write exactly the same places.

// True for a name that is absolute or holds a ".." component (it would land
// outside the destination), and for a name with no component but "." (the
// empty name, ".", "./"), which would land on the destination itself.
bool isUnsafeEntryName(const std::string& name);

// True when a symbolic link already stands at one of the name's parent
// directories below the destination (or at the name itself, with
// `includeLast`): writing there would follow the link out of the bundle.
bool passesThroughLink(const std::string& destination, char separator, const std::string& name,
                       bool includeLast);

}  // namespace veltra
