#pragma once

#include <atomic>
#include <functional>
#include <list>

#include "base/failure.h"
#include "base/mutex.h"

namespace veltra {

// The quit, and the one way it travels: raised once (by the window's
// thread, or by a quit signal), it is heard by every thread that can be
// stopped, each holding the same Cancellation by reference. A thread looks
// at cancelled() where it looks anyway; while it waits on something else (a
// socket, a queue, the window's events), it registers a wake-up (Waiter),
// which cancel() calls, so that it looks at once. Whatever stops throws
// aborted(), the failure "Aborted", which a step may put its own prefix in
// front of ("Download failed: Aborted").
//
// Thread: any. raiseFromSignal() is safe in a signal handler: it only sets
// a lock-free flag, and the wake-ups run at the next cancel() (the window's
// thread calls it once it sees the flag).
class Cancellation {
 public:
  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  bool cancelled() const noexcept { return raised_.load(); }
  // Raises the quit and calls every wake-up registered now (again, when
  // called again). Not from a signal handler.
  void cancel() noexcept EXCLUDES(mutex_);
  // Raises the quit inside a signal handler; wakes nobody.
  void raiseFromSignal() noexcept { raised_.store(true); }

  // The failure of whatever the quit stopped.
  static Failure aborted() { return Failure("Aborted"); }
  // Throws aborted() once the quit is raised.
  void throwIfCancelled() const {
    if (cancelled()) throw aborted();
  }

  // While it lives, cancel() calls `wake`, on cancel()'s thread: it must be
  // quick and must not call into the Cancellation (it may lock the waiting
  // place's own mutex, notify, write a byte). Registered before the waiting
  // place looks at cancelled(), so that no quit falls between the two. Its
  // destructor waits for a wake under way.
  class Waiter {
   public:
    Waiter(Cancellation& cancellation, std::function<void()> wake);
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

   private:
    Cancellation& cancellation_;
    std::list<std::function<void()>>::iterator place_;
  };

 private:
  static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");

  std::atomic<bool> raised_{false};
  Mutex mutex_;
  std::list<std::function<void()>> wakes_ GUARDED_BY(mutex_);
};

}  // namespace veltra
