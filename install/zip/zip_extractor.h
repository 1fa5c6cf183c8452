#pragma once

#include <string>

#include "install/zip/extract_progress.h"

namespace veltra {

class Platform;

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
  // written through a link. Every name is taken at its canonical path
  // (canonicalEntryPath), and every file operation goes through a
  // ConfinedFolder of the destination, which follows no link. Every other entry is read whole and
  // checked: data that cannot be opened or read, that is shorter or longer than its declared size
  // or whose checksum differs fails the extraction, whatever the strictness. Files get only the
  // permission bits of their Unix mode. With Strictness::kStrict, libzip's failures on reading an
  // entry's status or attributes, on closing an entry and on closing the archive are fatal too.
  // Every failure is a Failure "Failed to unzip: " + the cause.
  // What was written before a failure stays on disk.
  void extract(const Platform& platform, const std::string& archivePath,
               const std::string& destination, ExtractProgress progress, void* progressData,
               Strictness strictness) const;
};

}  // namespace veltra
