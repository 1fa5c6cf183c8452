#include "app/installation/worker_thread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

#include "app/startup/quit_signals.h"

namespace veltra {

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.join();
}

namespace {

// Blocks the quit signals on this thread for its lifetime; a thread started
// meanwhile keeps them blocked.
class QuitSignalsBlocked {
 public:
  QuitSignalsBlocked() {
    const sigset_t quit = quitSignalSet();
    pthread_sigmask(SIG_BLOCK, &quit, &previous_);
  }
  ~QuitSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  QuitSignalsBlocked(const QuitSignalsBlocked&) = delete;
  QuitSignalsBlocked& operator=(const QuitSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

void WorkerThread::start(std::function<void()> job, std::function<void()> done) {
  // The job's thread never takes a quit signal: the window's thread does,
  // so that no system call of the job is cut short by one.
  const QuitSignalsBlocked blocked;
  thread_ = std::thread([this, job = std::move(job), done = std::move(done)] {
    try {
      job();
    } catch (...) {
      failure_ = std::current_exception();
    }
    // Set before `done` wakes the waiting side, which then finds it.
    finished_ = true;
    done();
  });
}

void WorkerThread::join() {
  if (thread_.joinable()) thread_.join();
  if (failure_) {
    std::exception_ptr failure = std::move(failure_);
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

}  // namespace veltra
