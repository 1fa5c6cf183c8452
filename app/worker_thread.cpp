/*
 * Runs a job on a thread of its own and carries whatever it throws over to the caller of join();
 * the destructor only waits and rethrows nothing.
 */
#include "app/worker_thread.h"

#include <utility>

namespace veltra {

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.join();
}

void WorkerThread::start(std::function<void()> job, std::function<void()> done) {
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
    // Taken out before the rethrow, so a second join() returns normally.
    std::exception_ptr failure = std::move(failure_);
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

}  // namespace veltra
