#pragma once

#include <chrono>

namespace veltra {

// A reading of a clock that stops while the system sleeps (Linux's
// CLOCK_MONOTONIC, the Mac's CLOCK_UPTIME_RAW; std::chrono::steady_clock is
// the Mac's CLOCK_MONOTONIC_RAW, which goes on), from an origin of its own.
std::chrono::nanoseconds awakeClockNow();

// The time a process was running, for the patience of what waits on the
// network: the clock's readings, less every gap between two looks that is
// longer than `longestLook`. The loops that look wait far less than that
// between two looks, so such a gap is time the process did not run: it
// was stopped (SIGSTOP, a debugger), or the system slept where the clock
// went on. Fed its readings by its owner; pure arithmetic, for tests too.
class AwakeTime {
 public:
  explicit AwakeTime(std::chrono::nanoseconds longestLook) : longestLook_(longestLook) {}

  // Takes the reading `now`; returns the gap that is not counted (zero when
  // there is none). The first look counts nothing.
  std::chrono::nanoseconds look(std::chrono::nanoseconds now);
  // The time awake up to the last look.
  std::chrono::nanoseconds awake() const { return awake_; }
  // The gaps not counted so far.
  int gaps() const { return gaps_; }

 private:
  std::chrono::nanoseconds longestLook_;
  bool looked_ = false;
  std::chrono::nanoseconds last_{0};
  std::chrono::nanoseconds awake_{0};
  int gaps_ = 0;
};

// How long something may wait for progress: it gives up once it has been
// awake for `limit` without any, but never before it has tried once more
// after a gap (a network that was gone while the process did not run may
// be back the moment it runs again).
class Patience {
 public:
  explicit Patience(std::chrono::nanoseconds limit) : limit_(limit) {}

  // Progress (or the start): the wait starts again at `time`'s last look,
  // and the gaps so far are seen.
  void progress(const AwakeTime& time);
  // The time awake without progress, as of `time`'s last look.
  std::chrono::nanoseconds idle(const AwakeTime& time) const;
  // Whether to give up after a failed try, as of `time`'s last look, once
  // `more` has passed too (the wait before the next try): false once after
  // every gap since the last call.
  bool exhausted(const AwakeTime& time, std::chrono::nanoseconds more = {});

 private:
  std::chrono::nanoseconds limit_;
  std::chrono::nanoseconds since_{0};
  int gapsSeen_ = 0;
};

}  // namespace veltra
