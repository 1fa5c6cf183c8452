#pragma once

#include <atomic>
#include <cassert>
#include <thread>

namespace veltra {

// The thread an object belongs to. The object's operations assert, in builds
// with assertions (the sanitizer presets), that they run on it:
//   VELTRA_ASSERT_ON_THREAD(thread_);
// The checker belongs to the thread that makes it; an object made on one
// thread for another calls detach(), and then belongs to the next thread
// that asks.
class ThreadChecker {
 public:
  ThreadChecker() noexcept : owner_(std::this_thread::get_id()) {}

  // True on the bound thread, and on any thread while detached (which it
  // then binds).
  bool onBoundThread() const noexcept {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    return owner_.compare_exchange_strong(expected, self) || expected == self;
  }
  // True on the bound thread only; binds nothing.
  bool isBoundThread() const noexcept { return owner_.load() == std::this_thread::get_id(); }
  void detach() noexcept { owner_.store(std::thread::id()); }

 private:
  mutable std::atomic<std::thread::id> owner_;
};

#define VELTRA_ASSERT_ON_THREAD(checker) assert((checker).onBoundThread())

}  // namespace veltra
