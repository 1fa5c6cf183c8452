// The awake clock on macOS: CLOCK_UPTIME_RAW (macOS 10.12), which stops
// while the system sleeps; CLOCK_MONOTONIC and CLOCK_MONOTONIC_RAW go on.
// Nothing else lives here.

#include <time.h>

#include "base/awake_time.h"

namespace veltra {

std::chrono::nanoseconds awakeClockNow() {
  return std::chrono::nanoseconds(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
}

}  // namespace veltra
