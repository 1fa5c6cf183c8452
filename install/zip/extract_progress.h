#pragma once

#include <cstdint>
#include <limits>

#include "base/failure.h"

namespace veltra {

// Called once per entry, before the entry is written, with the caller's data
// pointer, the number of entries in the archive, the zero-based index of the
// entry about to be extracted, the archive's total uncompressed size and the
// uncompressed bytes of the entries before this one. A file larger than one
// piece of data (256 KiB) gets further calls while it is written, with the
// same index and the bytes done so far, its own included. Returns true to go
// on, false to abort. It may throw; the extraction then ends with that
// failure. There is no call after the last entry, and the total may be 0.
using ExtractProgress = bool (*)(void* data, std::uint64_t entryCount, std::uint64_t entryIndex,
                                 std::int64_t totalBytes, std::int64_t bytesDone);

// Progress counts from sizes the archive declares: a crafted archive's sizes
// may add up beyond what the counters hold, so they stop at the largest value.
inline std::int64_t addSaturating(std::int64_t sum, std::uint64_t size) {
  const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - sum);
  return size >= room ? std::numeric_limits<std::int64_t>::max()
                      : sum + static_cast<std::int64_t>(size);
}

// Reports the progress of an extraction; fails with "Aborted" when the
// caller's callback asks to stop.
class ProgressReporter {
 public:
  ProgressReporter(ExtractProgress progress, void* data, std::uint64_t entryCount,
                   std::int64_t totalBytes)
      : progress_(progress), data_(data), entryCount_(entryCount), totalBytes_(totalBytes) {}

  void report(std::uint64_t entryIndex, std::int64_t bytesDone) const {
    if (progress_ != nullptr &&
        !progress_(data_, entryCount_, entryIndex, totalBytes_, bytesDone)) {
      fail("Aborted");
    }
  }

 private:
  ExtractProgress progress_;
  void* data_;
  std::uint64_t entryCount_;
  std::int64_t totalBytes_;
};

}  // namespace veltra
