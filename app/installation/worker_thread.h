#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

namespace veltra {

// Runs one job on a thread of its own and keeps what it threw. The owner
// makes the job end (the destructor waits for it); join() hands over the
// outcome.
class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts `job`; `done` runs on the job's thread right after it, whatever
  // the outcome, and must not throw (it wakes whoever waits). At most one
  // job per object. The job's thread has SIGTERM and SIGINT blocked.
  void start(std::function<void()> job, std::function<void()> done);
  bool started() const { return thread_.joinable(); }
  // True once the job has returned (`done` may still be running; join()
  // waits for it).
  bool finished() const { return finished_; }
  // Waits for the job, then rethrows its failure, if any. Once only.
  void join();

 private:
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::exception_ptr failure_;
};

}  // namespace veltra
