#pragma once

#include <atomic>

namespace veltra {

// While it lives, SIGTERM and SIGINT also raise `flag` the moment they
// arrive, then go on to the handlers that were there before (the media
// library's, which queue a quit event for the window's thread). So a quit
// by signal reaches the installation at once, even while the window's
// thread is busy drawing. A signal that was ignored when the object was
// made stays ignored. Installed after the media library's handlers, and
// gone before the library puts its own back; one at a time.
class QuitSignals {
 public:
  explicit QuitSignals(std::atomic<bool>& flag);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;
};

}  // namespace veltra
