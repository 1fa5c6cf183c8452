// The awake clock on Linux: CLOCK_MONOTONIC, which stops while the system
// is suspended. Nothing else lives here.

#include <time.h>

#include "base/awake_time.h"

namespace veltra {

std::chrono::nanoseconds awakeClockNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace veltra
