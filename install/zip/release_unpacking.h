#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/cancellation.h"
#include "install/zip/archive_stream.h"
#include "install/zip/extract_progress.h"
#include "install/zip/zip_extractor.h"

namespace veltra {

class Platform;
class UnpackingQueue;

// The release archive unpacked while it downloads, from its first byte to
// the verdict. It owns the unpacking (a ZipStreamWriter on an
// UnpackingQueue, which hands what it writes to a WriteBackThread), takes
// the archive's bytes and its starts from byte 0 as they come, and, once
// the archive is whole, decides whether what the stream wrote is kept:
//
// - the stream followed every entry and every central record to the end;
// - what it wrote is exactly what its own reading of the central directory
//   lists (the same entries in the same order, at the same local headers,
//   with the same sizes and checksums, each at a canonical path that no
//   other entry takes, even ignoring case, and of a kind it could write);
// - libzip, reading the whole archive on a thread of its own, lists the
//   same entries with the same names, sizes, checksums and attributes.
//
// Then only what the central directory alone carries is applied, entry by
// entry: the Unix modes, and the links, whose targets are the bytes the
// stream wrote for them (read back through the ConfinedFolder, held against
// the stream's own size and checksum of what it wrote). Otherwise the
// folder is emptied and the archive extracted whole (ZipExtractor), which
// has the last word.
//
// Thread: made, used and destroyed on one thread (the installation's); the
// unpacking runs on threads of its own, started by start() and always
// joined before stop(), finish() or the destructor returns.
class ReleaseUnpacking final : public ArchiveStream {
 public:
  // `quit`, once raised, stops the unpacking within a piece of a large file
  // and ends a wait in append().
  ReleaseUnpacking(const Platform& platform, Cancellation& quit);
  // Stops the unpacking and waits for its threads. Never throws.
  ~ReleaseUnpacking();
  ReleaseUnpacking(const ReleaseUnpacking&) = delete;
  ReleaseUnpacking& operator=(const ReleaseUnpacking&) = delete;

  // Starts unpacking into `folder`, which exists and is empty; an unpacking
  // under way is stopped first. Throws std::system_error when no thread can
  // be started.
  void start(const std::string& folder);
  // The archive's next bytes, copied; waits while the unpacking is more than
  // UnpackingQueue::kQueueBytes behind. Never throws: should the copy fail,
  // the stream gives up, and finish() extracts the archive whole.
  void append(const char* data, std::size_t length) noexcept override;
  // The archive starts again from its first byte: what was written goes.
  void startAgain() noexcept override;
  // The folder start() unpacks into.
  const std::string& folder() const noexcept override { return folder_; }
  // Stops the unpacking where it is and waits for its threads, so that
  // nothing writes into the folder any more; what was written stays. Never
  // throws; nothing happens when nothing runs.
  void stop() noexcept;
  // Waits for the stream to take every byte handed over, then gives the
  // verdict above for the whole archive at `archivePath`, with the
  // extraction's progress reports. Returns true when the streamed files were
  // kept. The folder itself then allows no more than what is in it
  // (kMostPermissions). Failures are the extraction's ("Failed to unzip:
  // ..."). The
  // unpacking has ended when it returns or throws; after a failure what was
  // written stays for the caller to remove.
  bool finish(const std::string& archivePath, ExtractProgress progress, void* progressData,
              Strictness strictness);

 private:
  const Platform& platform_;
  Cancellation& quit_;
  std::string folder_;
  std::unique_ptr<UnpackingQueue> unpacking_;
  ZipExtractor extractor_;
};

}  // namespace veltra
