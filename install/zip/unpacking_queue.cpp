#include "install/zip/unpacking_queue.h"

#include <utility>

namespace veltra {

UnpackingQueue::UnpackingQueue(const Platform& platform, std::string destination,
                               Cancellation& quit)
    : writeBack_(destination),
      stream_(platform, std::move(destination), quit, &writeBack_),
      quit_(quit),
      quitWaiter_(quit, [this] {
        const MutexLock lock(mutex_);
        changed_.notify_all();
      }) {
  thread_ = std::thread([this] { run(); });
}

UnpackingQueue::~UnpackingQueue() {
  {
    const MutexLock lock(mutex_);
    dropQueue();
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void UnpackingQueue::append(const char* data, std::size_t length) {
  if (length == 0) return;
  std::vector<char> piece(data, data + length);
  const MutexLock lock(mutex_);
  // A quit lets the piece in whatever waits: the stream drops it at once.
  while (queued_ > 0 && queued_ + length > kQueueBytes && !quit_.cancelled()) {
    changed_.wait(mutex_);
  }
  queued_ += length;
  queue_.push_back(std::move(piece));
  changed_.notify_all();
}

void UnpackingQueue::startAgain() {
  MutexLock lock(mutex_);
  dropQueue();
  restart_ = true;
  changed_.notify_all();
  while (restart_) changed_.wait(mutex_);
}

const ZipStreamWriter& UnpackingQueue::finish() {
  // The archive is whole: while the stream catches up with it and gives its
  // files their modes, the disk takes what was written so far.
  writeBack_.flushSoon();
  {
    const MutexLock lock(mutex_);
    while (!queue_.empty() || busy_ || restart_) changed_.wait(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  return stream_;
}

void UnpackingQueue::dropQueue() {
  // A piece being unpacked stays counted until it is done.
  for (const auto& piece : queue_) queued_ -= piece.size();
  queue_.clear();
}

void UnpackingQueue::run() {
  for (;;) {
    std::vector<char> piece;
    bool restart = false;
    {
      const MutexLock lock(mutex_);
      while (queue_.empty() && !restart_ && !ending_) changed_.wait(mutex_);
      if (restart_) {
        restart = true;
      } else if (!queue_.empty()) {
        piece = std::move(queue_.front());
        queue_.pop_front();
      } else {
        return;
      }
      busy_ = true;
    }
    if (restart) {
      stream_.restart();
    } else {
      stream_.feed(piece.data(), piece.size());
    }
    {
      const MutexLock lock(mutex_);
      busy_ = false;
      if (restart) {
        restart_ = false;
      } else {
        queued_ -= piece.size();
      }
    }
    changed_.notify_all();
  }
}

}  // namespace veltra
