#pragma once

#include <string>
#include <vector>

namespace veltra {

// Starts the program at `executable` in the background, with `arguments`,
// without a shell and without a search-path look-up (a bare name is a file
// in the working directory), and does not wait for it. Throws "Failed to
// launch " + executable.
void launch(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace veltra
