#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/cancellation.h"
#include "base/mutex.h"
#include "install/disk/write_back_thread.h"
#include "install/zip/zip_stream_writer.h"

namespace veltra {

// A ZipStreamWriter on a thread of its own, so that the download never
// waits for the disk and the two go on side by side, as `curl | bsdtar`
// does. The bytes are handed over through a queue that holds at most
// kQueueBytes; append() waits while it is full. Every file written is handed
// to the disk at once, on a third thread (WriteBackThread).
//
// Thread: append(), startAgain() and finish() come from one thread, the
// download's; the unpacking runs on the object's own thread, which starts
// with the caller's signal mask.
class UnpackingQueue {
 public:
  static constexpr std::size_t kQueueBytes = 2u << 20;

  // As ZipStreamWriter's; `quit` also ends a wait in append() at once (a
  // wake-up registered with it).
  UnpackingQueue(const Platform& platform, std::string destination, Cancellation& quit);
  // Stops the unpacking where it is and waits for its thread. Never throws.
  ~UnpackingQueue();
  UnpackingQueue(const UnpackingQueue&) = delete;
  UnpackingQueue& operator=(const UnpackingQueue&) = delete;

  // Hands over the archive's next bytes (copied).
  void append(const char* data, std::size_t length) EXCLUDES(mutex_);
  // The archive starts again from its first byte: what waits is dropped, and
  // the stream starts again, before this returns.
  void startAgain() EXCLUDES(mutex_);
  // Waits until everything handed over is unpacked, ends the thread, and
  // gives the stream, to be held against the central directory.
  const ZipStreamWriter& finish() EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);
  void dropQueue() REQUIRES(mutex_);

  // Before the stream, which hands it files until it goes.
  WriteBackThread writeBack_;
  ZipStreamWriter stream_;
  Cancellation& quit_;
  Mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::vector<char>> queue_ GUARDED_BY(mutex_);
  std::size_t queued_ GUARDED_BY(mutex_) = 0;
  // Whether a piece is being unpacked right now, outside the lock.
  bool busy_ GUARDED_BY(mutex_) = false;
  bool restart_ GUARDED_BY(mutex_) = false;
  bool ending_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
  // Wakes a waiting append() when the quit is raised.
  Cancellation::Waiter quitWaiter_;
};

}  // namespace veltra
