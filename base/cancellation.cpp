#include "base/cancellation.h"

#include <utility>

namespace veltra {

void Cancellation::cancel() noexcept {
  raised_.store(true);
  const MutexLock lock(mutex_);
  for (const auto& wake : wakes_) {
    try {
      wake();
    } catch (...) {
      // Not fatal: the waiting place still sees the flag at its next look.
    }
  }
}

Cancellation::Waiter::Waiter(Cancellation& cancellation, std::function<void()> wake)
    : cancellation_(cancellation) {
  const MutexLock lock(cancellation_.mutex_);
  place_ = cancellation_.wakes_.insert(cancellation_.wakes_.end(), std::move(wake));
}

Cancellation::Waiter::~Waiter() {
  const MutexLock lock(cancellation_.mutex_);
  cancellation_.wakes_.erase(place_);
}

}  // namespace veltra
