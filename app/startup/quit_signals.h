#pragma once

#include <signal.h>

#include "base/cancellation.h"

namespace veltra {

// The signals that ask the installer to quit: SIGTERM and SIGINT.
inline constexpr int kQuitSignals[] = {SIGTERM, SIGINT};
// The same as a set, for a signal mask.
sigset_t quitSignalSet();

// While it lives, the quit signals also raise `quit` the moment they arrive
// (Cancellation::raiseFromSignal), then go on to the handlers that were
// there before (SDL's, which queue a quit event for the window's thread,
// which then wakes every waiting place). So a quit by signal reaches the
// installation at once, even while the window's thread is busy drawing. A
// signal that was ignored when the object was made stays ignored. Installed
// after SDL's handlers, and gone before SDL puts its own back; one at a
// time.
class QuitSignals {
 public:
  explicit QuitSignals(Cancellation& quit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;
};

}  // namespace veltra
