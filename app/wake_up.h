#pragma once

#include "app/release_source.h"
#include "base/mutex.h"

namespace veltra {

// How the window's thread makes the installation's request or download under
// way look at the quit flag at once, without holding anything of the
// installation: the installation's thread lends it its release source's
// wake-up for as long as the source lives (Lent). Any thread.
class WakeUp {
 public:
  // Wakes the source lent, if any.
  void wake() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (source_ != nullptr) source_->wakeUp();
  }

  // While it lives, wake() reaches `source`; made and destroyed on the
  // source's thread, before and after the source is used.
  class Lent {
   public:
    Lent(WakeUp& wakeUp, ReleaseSource& source) : wakeUp_(wakeUp) { wakeUp_.lend(&source); }
    ~Lent() { wakeUp_.lend(nullptr); }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;

   private:
    WakeUp& wakeUp_;
  };

 private:
  void lend(ReleaseSource* source) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    source_ = source;
  }

  Mutex mutex_;
  ReleaseSource* source_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace veltra
