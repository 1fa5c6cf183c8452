#include "app/startup/quit_signals.h"

#include <cstddef>

namespace veltra {

namespace {

// Only a signal handler's state: what it raises and what it goes on to, for
// each quit signal in kQuitSignals' order.
constexpr std::size_t kCount = sizeof(kQuitSignals) / sizeof(kQuitSignals[0]);
Cancellation* raised = nullptr;
struct sigaction previous[kCount];

void onQuitSignal(int number) {
  if (raised != nullptr) raised->raiseFromSignal();
  for (std::size_t i = 0; i < kCount; ++i) {
    if (kQuitSignals[i] != number) continue;
    if ((previous[i].sa_flags & SA_SIGINFO) == 0 && previous[i].sa_handler != SIG_DFL &&
        previous[i].sa_handler != SIG_IGN && previous[i].sa_handler != nullptr) {
      previous[i].sa_handler(number);
    }
  }
}

void install(int number, struct sigaction& before) {
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  // A signal the installer was started with ignored (a shell starts a
  // program in the background with SIGINT ignored) stays ignored: whoever
  // started it does not mean it to quit. `before` then holds SIG_IGN, so
  // the destructor's restore changes nothing.
  if (sigaction(number, nullptr, &before) != 0 ||
      ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN)) {
    return;
  }
  // Not checked: without it a quit by signal takes the window's way only.
  sigaction(number, &action, &before);
}

}  // namespace

sigset_t quitSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kQuitSignals) sigaddset(&set, number);
  return set;
}

QuitSignals::QuitSignals(Cancellation& quit) {
  raised = &quit;
  for (std::size_t i = 0; i < kCount; ++i) install(kQuitSignals[i], previous[i]);
}

QuitSignals::~QuitSignals() {
  for (std::size_t i = 0; i < kCount; ++i) sigaction(kQuitSignals[i], &previous[i], nullptr);
  raised = nullptr;
}

}  // namespace veltra
