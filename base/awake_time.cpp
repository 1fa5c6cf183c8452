/*
 * Sums the time between looks, leaving out steps longer than longestLook_ as gaps, so that
 * Patience measures idleness without them.
 */
#include "base/awake_time.h"

namespace veltra {

std::chrono::nanoseconds AwakeTime::look(std::chrono::nanoseconds now) {
  std::chrono::nanoseconds gap{0};
  if (looked_ && now > last_) {
    const std::chrono::nanoseconds passed = now - last_;
    if (passed > longestLook_) {
      gap = passed;
      ++gaps_;
    } else {
      awake_ += passed;
    }
  }
  looked_ = true;
  last_ = now;
  return gap;
}

void Patience::progress(const AwakeTime& time) {
  since_ = time.awake();
  gapsSeen_ = time.gaps();
}

std::chrono::nanoseconds Patience::idle(const AwakeTime& time) const {
  return time.awake() - since_;
}

bool Patience::exhausted(const AwakeTime& time, std::chrono::nanoseconds more) {
  // The first check after new gaps only notes them and grants another round, even with the limit
  // already reached.
  if (time.gaps() != gapsSeen_) {
    gapsSeen_ = time.gaps();
    return false;
  }
  return idle(time) + more >= limit_;
}

}  // namespace veltra
