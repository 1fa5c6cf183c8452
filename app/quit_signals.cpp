#include "app/quit_signals.h"

#include <csignal>

namespace veltra {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the flag is raised from a signal handler");

// Only a signal handler's state: what it raises and what it goes on to.
std::atomic<bool>* raisedFlag = nullptr;
struct sigaction previousTerm;
struct sigaction previousInt;

void onQuitSignal(int number) {
  if (raisedFlag != nullptr) raisedFlag->store(true);
  const struct sigaction& previous = number == SIGTERM ? previousTerm : previousInt;
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
      previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(number);
  }
}

void install(int number, struct sigaction& previous) {
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  // A signal the installer was started with ignored (a shell starts a
  // program in the background with SIGINT ignored) stays ignored: whoever
  // started it does not mean it to quit. `previous` then holds SIG_IGN, so
  // the destructor's restore changes nothing.
  if (sigaction(number, nullptr, &previous) != 0 ||
      ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN)) {
    return;
  }
  // Not checked: without it a quit by signal takes the window's way only.
  sigaction(number, &action, &previous);
}

}  // namespace

QuitSignals::QuitSignals(std::atomic<bool>& flag) {
  raisedFlag = &flag;
  install(SIGTERM, previousTerm);
  install(SIGINT, previousInt);
}

QuitSignals::~QuitSignals() {
  sigaction(SIGTERM, &previousTerm, nullptr);
  sigaction(SIGINT, &previousInt, nullptr);
  raisedFlag = nullptr;
}

}  // namespace veltra
