#pragma once

#include <cstddef>
#include <functional>

namespace veltra {

// Runs `action` to its end on a thread of its own whose stack holds
// `stackBytes`, and waits for it. A recursion per path component or per
// nesting level, harmless on a main thread's eight megabytes for ordinary
// input, then shows as a crash; run it inside a death test. `action` must not
// throw.
void runOnSmallStack(const std::function<void()>& action, std::size_t stackBytes = 256 * 1024);

}  // namespace veltra
