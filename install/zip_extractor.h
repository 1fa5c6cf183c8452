#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace veltra {

class Platform;
class StreamingUnpacker;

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

// Whether libzip's failures on an entry's bookkeeping (reading its status or
// attributes, closing it) and on closing the archive end the extraction
// (kStrict) or are passed over (kLenient). The installer is strict exactly
// when it talks to the staging service.
enum class Strictness { kLenient, kStrict };

// Writes every entry of a zip archive below a directory: directories,
// symbolic links and regular files with their Unix permissions.
class ZipExtractor {
 public:
  // Extracts `archivePath` below `destination` (each entry lands at
  // destination + separator + its name). Names that are absolute, that hold a
  // ".." component, that name the destination itself ("", ".", "./") or that
  // pass through a symbolic link already on disk are skipped; a file is never
  // written through a link. Every other entry is read whole and checked:
  // data that cannot be opened or read, that is shorter or longer than its
  // declared size or whose checksum differs fails the extraction, whatever
  // the strictness. Files get only the permission bits of their Unix mode.
  // With Strictness::kStrict, libzip's failures on reading an entry's status or
  // attributes, on closing an entry and on closing the archive are fatal too.
  // Every failure is a Failure "Failed to unzip: " + the cause.
  // What was written before a failure stays on disk.
  void extract(const Platform& platform, const std::string& archivePath,
               const std::string& destination, ExtractProgress progress, void* progressData,
               Strictness strictness) const;

  // Completes an unpacking that `stream` began below `destination` while
  // `archivePath` downloaded. When what the stream wrote is exactly what the
  // central directory lists (the same entries in the same order, at the same
  // local headers, with the same sizes and checksums, under names that
  // libzip reads the same, each of a kind the stream could write), only what
  // the central directory alone carries is applied: the Unix modes and the
  // symbolic links, entry by entry in order. Otherwise the destination is
  // emptied and the archive extracted whole, as extract() does. Either way
  // the files, the progress reports and the failures are extract()'s.
  // Returns true when the streamed files were kept.
  bool finishStreamed(const Platform& platform, const std::string& archivePath,
                      const std::string& destination, const StreamingUnpacker& stream,
                      ExtractProgress progress, void* progressData, Strictness strictness) const;
  // The same for a stream that may still be at work: the archive's central
  // directory is read (libzip's reading on a thread of its own) while
  // `finishStream` waits for the stream and gives it.
  bool finishStreamed(const Platform& platform, const std::string& archivePath,
                      const std::string& destination,
                      const std::function<const StreamingUnpacker&()>& finishStream,
                      ExtractProgress progress, void* progressData, Strictness strictness) const;
};

}  // namespace veltra
