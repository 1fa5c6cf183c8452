#pragma once

#include <condition_variable>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/posix_owners.h"

namespace veltra {

// Starts the disk's write-back of finished files (startWritingToDisk) on a
// thread of its own, so that what is unpacked goes to the disk while the
// download goes on, the unpacking never waits for the call, and the flush
// before the swap finds little left to write. Each file is a descriptor of
// its own (a duplicate), closed once its write-back has started. First of
// all, the thread puts on the disk what other programs had left to write
// on the same file system (flushEarlierWrites), which that flush would
// otherwise wait for too.
//
// Thread: add() comes from the unpacking's thread, flushSoon() from any; the
// calls run on the object's own thread, which starts with the caller's
// signal mask.
class WriteBackThread {
 public:
  // The most files that wait for their call; add() makes the call itself
  // rather than hold more descriptors open.
  static constexpr std::size_t kMostWaiting = 256;

  // `folder`: a directory of the file system that the files are on.
  explicit WriteBackThread(const std::string& folder);
  // Starts the write-back of every file still waiting, then ends the
  // thread. Never throws.
  ~WriteBackThread();
  WriteBackThread(const WriteBackThread&) = delete;
  WriteBackThread& operator=(const WriteBackThread&) = delete;

  // Takes a descriptor of a file written in full. Never blocks on the disk
  // and never throws. From the unpacking's thread.
  void add(FileDescriptor file) noexcept EXCLUDES(mutex_);
  // Has the thread put on the disk, once the files waiting now have been
  // handed to it, whatever the file system was given so far
  // (flushEarlierWrites), while the caller goes on: the flush before the swap
  // then waits only for what comes after. Never blocks.
  void flushSoon() noexcept EXCLUDES(mutex_);

 private:
  void run(const std::string& folder) EXCLUDES(mutex_);

  Mutex mutex_;
  std::condition_variable_any changed_;
  // Room for kMostWaiting, made at the start, so that add() never allocates.
  std::vector<FileDescriptor> waiting_ GUARDED_BY(mutex_);
  bool flushWanted_ GUARDED_BY(mutex_) = false;
  bool ending_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace veltra
