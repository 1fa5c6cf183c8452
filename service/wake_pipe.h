#pragma once

#include <atomic>
#include <chrono>

#include "base/posix_owners.h"

namespace veltra {

// Wakes a thread that waits in poll(), or in libcurl's wait beside its own
// sockets, from any other thread: wake() writes a byte, which makes the
// read end readable. Costs a byte per wake-up; a full pipe already holds
// one, so wake() never blocks. The thread that waits drains it.
//
// Thread: wake() any; the rest the waiting thread's.
class WakePipe {
 public:
  // Throws Failure "Failed to create wake-up pipe".
  WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  // Any thread; never throws.
  void wake() noexcept;
  // The end to wait on for reading.
  int descriptor() const { return read_.get(); }
  // Takes what the pipe holds; true when a wake-up came since the last
  // drain.
  bool drain() noexcept;
  // Waits at most `timeout` for a wake-up, or for `other` (when not -1) to
  // be readable, then drains; true when a wake-up came. An interrupted
  // wait only ends sooner.
  bool wait(std::chrono::milliseconds timeout, int other = -1) noexcept;

 private:
  FileDescriptor read_;
  FileDescriptor write_;
  // Seen within the longest wait even should the byte be lost.
  std::atomic<bool> requested_{false};
};

}  // namespace veltra
