#include "install/disk/write_back_thread.h"

#include <chrono>
#include <string>
#include <utility>

#include "install/disk/disk_sync.h"

namespace veltra {

namespace {

constexpr auto kFlushEvery = std::chrono::milliseconds(500);

}  // namespace

WriteBackThread::WriteBackThread(const std::string& folder) {
  {
    const MutexLock lock(mutex_);
    waiting_.reserve(kMostWaiting);
  }
  thread_ = std::thread([this, folder] { run(folder); });
}

WriteBackThread::~WriteBackThread() {
  {
    const MutexLock lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WriteBackThread::add(FileDescriptor file) noexcept {
  if (!file) return;
  {
    const MutexLock lock(mutex_);
    if (waiting_.size() < kMostWaiting) {
      waiting_.push_back(std::move(file));
      changed_.notify_all();
      return;
    }
  }
  // The disk is behind: this one waits for nobody.
  startWritingToDisk(file.get());
}

void WriteBackThread::flushSoon() noexcept {
  {
    const MutexLock lock(mutex_);
    flushWanted_ = true;
  }
  changed_.notify_all();
}

void WriteBackThread::run(const std::string& folder) {
  flushEarlierWrites(folder);
  std::vector<FileDescriptor> taken;
  taken.reserve(kMostWaiting);
  // The newest file handed over, kept open: its flush puts on the disk the
  // file system's journal, which holds every file made before it, and the
  // data already written of all of them.
  FileDescriptor newest;
  auto lastFlush = std::chrono::steady_clock::now();
  for (;;) {
    bool flushNow = false;
    {
      const MutexLock lock(mutex_);
      while (waiting_.empty() && !flushWanted_ && !ending_) changed_.wait(mutex_);
      if (waiting_.empty() && !flushWanted_) return;
      // Swapped, so that both keep their room and add() never allocates.
      waiting_.swap(taken);
      flushNow = std::exchange(flushWanted_, false);
    }
    for (FileDescriptor& file : taken) startWritingToDisk(file.get());
    if (!taken.empty()) newest = std::move(taken.back());
    taken.clear();
    // Now and then while the files come, so that the disk's own cache never
    // holds much of them: the flush before the swap then waits for little.
    if (newest && (flushNow || std::chrono::steady_clock::now() - lastFlush > kFlushEvery)) {
      static_cast<void>(flushToDisk(newest.get()));
      lastFlush = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace veltra
