#include "service/wake_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/failure.h"

namespace veltra {

WakePipe::WakePipe() {
  int ends[2];
  if (pipe(ends) != 0) fail("Failed to create wake-up pipe");
  read_.reset(ends[0]);
  write_.reset(ends[1]);
  // Neither end may block: a full pipe already holds a wake-up.
  for (const int end : ends) {
    if (fcntl(end, F_SETFL, O_NONBLOCK) != 0 || fcntl(end, F_SETFD, FD_CLOEXEC) != 0)
      fail("Failed to create wake-up pipe");
  }
}

void WakePipe::wake() noexcept {
  requested_ = true;
  // Not checked: the flag alone is seen within the longest wait, and a pipe
  // that is full already holds a wake-up.
  const char byte = 1;
  static_cast<void>(write(write_.get(), &byte, 1));
}

bool WakePipe::drain() noexcept {
  char drained[64];
  while (read(read_.get(), drained, sizeof drained) > 0) {
  }
  return requested_.exchange(false);
}

bool WakePipe::wait(std::chrono::milliseconds timeout, int other) noexcept {
  pollfd waits[2] = {{read_.get(), POLLIN, 0}, {other, POLLIN, 0}};
  // Not checked: an interrupted or failed poll only ends the wait sooner.
  static_cast<void>(poll(waits, other < 0 ? 1 : 2, static_cast<int>(timeout.count())));
  return drain();
}

}  // namespace veltra
