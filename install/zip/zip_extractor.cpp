#include "install/zip/zip_extractor.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/system_failure.h"
#include "install/platform.h"
#include "install/zip/confined_folder.h"
#include "install/zip/extract_progress.h"
#include "install/zip/zip_entry_kind.h"
#include "install/zip/zip_entry_names.h"
#include "install/zip/zip_handles.h"

namespace veltra {

namespace {

// One buffer serves every read of every entry: large enough that a big file
// takes few reads and writes, small enough that its progress moves often.
constexpr std::size_t kBufferSize = 256 * 1024;

// Stands for "no host system known" when the attribute query failed in
// lenient mode: the entry is then written as a plain file, mode untouched.
constexpr zip_uint8_t kUnknownHost = 0xFF;

static_assert(kMadeOnDos == ZIP_OPSYS_DOS && kMadeOnUnix == ZIP_OPSYS_UNIX,
              "the systems an entry's attributes are read for");

[[noreturn]] void readFailed(const std::string& name, const std::string& detail) {
  fail("Failed to read zip entry " + name + ": " + detail);
}

// Reads the whole entry, exactly the size the archive declares, handing each
// piece to `sink`. Data that ends early, data that goes on past that size and
// data whose checksum differs are failures: a damaged or crafted entry never
// yields more bytes than announced, and never passes for intact. libzip
// checks the checksum when a read meets the end of the data, which the last
// read below does; it does not check an entry that holds no data at all,
// whose checksum must then be that of nothing, 0.
template <class Sink>
void readEntry(zip_file_t* entry, const zip_stat_t& status, std::vector<char>& buffer,
               Sink&& sink) {
  zip_uint64_t got = 0;
  while (got < status.size) {
    const zip_uint64_t wanted = std::min<zip_uint64_t>(buffer.size(), status.size - got);
    const zip_int64_t count = zip_fread(entry, buffer.data(), wanted);
    if (count < 0) readFailed(status.name, zip_file_strerror(entry));
    if (count == 0) {
      readFailed(status.name, "data ends after " + std::to_string(got) + " of " +
                                  std::to_string(status.size) + " bytes");
    }
    sink(buffer.data(), static_cast<std::size_t>(count));
    got += static_cast<zip_uint64_t>(count);
  }
  // One more read must find the end; it is also where libzip checks.
  const zip_int64_t more = zip_fread(entry, buffer.data(), 1);
  if (more < 0) readFailed(status.name, zip_file_strerror(entry));
  if (more > 0) {
    readFailed(status.name, "data goes on past " + std::to_string(status.size) + " bytes");
  }
  if (status.size == 0 && (status.valid & ZIP_STAT_CRC) != 0 && status.crc != 0) {
    readFailed(status.name, "CRC error");
  }
}

// Where an entry is written: its canonical path below the folder, and the
// path that messages name.
struct Place {
  ConfinedFolder& folder;
  const std::string& relative;
  const std::string& shown;
};

// Makes the folder that holds the entry (the entry's own with
// `includeLast`), failing as the extraction always has: a file in the way
// is "Failed to create directory", a folder that cannot be made
// "Directory creation failed", each naming the part of the path at fault.
// `destination` ends in its separator.
void makeFolders(const Place& place, const std::string& destination, bool includeLast) {
  std::string relative = place.relative;
  if (!includeLast) {
    const std::size_t slash = relative.rfind('/');
    relative = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  }
  std::size_t failedAt = 0;
  if (place.folder.folder(relative, ConfinedFolder::Missing::kMake, &failedAt) >= 0) return;
  const int error = errno;
  const std::string part = destination + relative.substr(0, failedAt);
  if (error == ENOTDIR || error == ELOOP) fail("Failed to create directory: " + part);
  failWithReason("Directory creation failed: " + part, error);
}

// `reportPiece` is told the bytes written so far after every piece but the
// last, so that a large file shows progress and can be stopped.
template <class PieceReport>
void writeRegularFile(const Place& place, const std::string& destination, zip_file_t* entry,
                      const zip_stat_t& status, int mode, std::vector<char>& buffer,
                      PieceReport&& reportPiece) {
  makeFolders(place, destination, false);
  // Whatever stands at the name is replaced, never opened: a link planted
  // by an earlier entry must not redirect the write to its target.
  FileDescriptor file = place.folder.createFile(place.relative, ConfinedFolder::Existing::kReplace);
  if (!file) {
    const int error = errno;
    failWithReason("Failed to create file: " + place.shown, error);
  }

  zip_uint64_t written = 0;
  readEntry(entry, status, buffer, [&](const char* data, std::size_t count) {
    while (count > 0) {
      const ssize_t done = write(file.get(), data, count);
      if (done < 0 && errno == EINTR) continue;
      // A write that takes nothing of a non-empty piece is a full disk.
      if (done <= 0)
        failWithReason("Failed to write file: " + place.shown, done < 0 ? errno : ENOSPC);
      data += done;
      count -= static_cast<std::size_t>(done);
      written += static_cast<zip_uint64_t>(done);
    }
    if (written < status.size) reportPiece(written);
  });
  // The mode goes to the file just written, through its descriptor: never
  // to the target of a link.
  if (mode >= 0 && fchmod(file.get(), static_cast<mode_t>(mode)) != 0) {
    fail("Failed set file attributes: " + place.shown);
  }
  // A file that cannot be closed may not hold what was written.
  if (close(file.release()) != 0) {
    const int error = errno;
    failWithReason("Failed to write file: " + place.shown, error);
  }
}

std::string readLinkTarget(zip_file_t* entry, const zip_stat_t& status, const std::string& path,
                           std::vector<char>& buffer) {
  if (status.size > kMaxLinkTarget) fail("Symbolic link target too long: " + path);
  std::string target;
  readEntry(entry, status, buffer,
            [&](const char* data, std::size_t count) { target.append(data, count); });
  // The target is a C string: it ends at its first zero byte.
  return target.substr(0, strnlen(target.c_str(), target.size()));
}

// A directory's data is never used, yet it is read and checked like any
// other entry's: a damaged archive fails wherever the damage lies.
void checkDirectoryData(zip_file_t* entry, const zip_stat_t& status, std::vector<char>& buffer) {
  readEntry(entry, status, buffer, [](const char*, std::size_t) {});
}

// The uncompressed size of every entry whose status can be read; strictly,
// an entry whose status cannot be read fails.
std::int64_t totalSize(zip_t* archive, zip_uint64_t count, bool strict) {
  std::int64_t total = 0;
  for (zip_uint64_t index = 0; index < count; ++index) {
    zip_stat_t status;
    if (zip_stat_index(archive, index, 0, &status) == 0) {
      total = addSaturating(total, status.size);
    } else if (strict) {
      fail("Failed to stat zip entry " + std::to_string(index) + ": " + zip_strerror(archive));
    }
  }
  return total;
}

// What kind of entry it is, and its Unix mode where it has one.
struct EntryType {
  EntryKind kind = EntryKind::kRegularFile;
  zip_uint8_t host = kUnknownHost;
  zip_uint32_t attributes = 0;
};

EntryType typeOf(zip_t* archive, zip_uint64_t index, bool strict) {
  EntryType type;
  if (zip_file_get_external_attributes(archive, index, 0, &type.host, &type.attributes) != 0) {
    if (strict) {
      fail("Failed to get zip entry " + std::to_string(index) +
           " attributes: " + zip_strerror(archive));
    }
    type.host = kUnknownHost;
    type.attributes = 0;
  }
  type.kind = kindOf(type.host, type.attributes);
  return type;
}

// Writes one entry at its place; `reportPiece` is told the bytes written so
// far inside a large file.
template <class PieceReport>
void writeEntry(const Place& place, const std::string& destination, zip_file_t* entry,
                const EntryType& type, const zip_stat_t& status, std::vector<char>& buffer,
                PieceReport&& reportPiece) {
  switch (type.kind) {
    case EntryKind::kDirectory:
      checkDirectoryData(entry, status, buffer);
      makeFolders(place, destination, true);
      break;
    case EntryKind::kSymbolicLink: {
      // An archive made without directory entries may hold a link before any
      // file of its folder.
      makeFolders(place, destination, false);
      const std::string target = readLinkTarget(entry, status, place.shown, buffer);
      if (!place.folder.createLink(place.relative, target)) {
        const int error = errno;
        failWithReason("Failed to create symlink: " + place.shown, error);
      }
      break;
    }
    case EntryKind::kRegularFile:
      writeRegularFile(place, destination, entry, status,
                       type.host == ZIP_OPSYS_UNIX ? permissionsOf(type.attributes) : -1, buffer,
                       reportPiece);
      break;
  }
}

// True when a symbolic link already stands at one of the folders on the
// way to `relative` (or at `relative` itself, with `includeLast`): writing
// there would follow the link out of the folder, so the entry is skipped.
bool passesThroughLink(ConfinedFolder& folder, const std::string& relative, bool includeLast) {
  std::string path = relative;
  if (!includeLast) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    path.resize(slash);
  }
  return folder.folder(path, ConfinedFolder::Missing::kFail) < 0 && errno == ELOOP;
}

void extractArchive(const Platform& platform, const std::string& archivePath,
                    const std::string& destination, ExtractProgress progress, void* progressData,
                    Strictness strictness) {
  const bool strict = strictness == Strictness::kStrict;
  ArchiveHandle archive = openArchive(archivePath);
  // Every entry is written through a descriptor of the destination, and
  // nothing below it is reached through a link. The destination is made
  // with the first entry written: an archive of nothing makes nothing.
  std::unique_ptr<ConfinedFolder> confined;
  const auto folder = [&]() -> ConfinedFolder& {
    if (!confined) {
      platform.createDirectories(destination);
      confined = std::make_unique<ConfinedFolder>(destination);
      if (!confined->isOpen()) fail("Failed to create directory: " + destination);
    }
    return *confined;
  };

  std::vector<char> buffer(kBufferSize);
  const zip_int64_t entryCount = zip_get_num_entries(archive.get(), 0);
  const zip_uint64_t count = entryCount > 0 ? static_cast<zip_uint64_t>(entryCount) : 0;
  const char separator = platform.pathSeparator();
  const std::int64_t total = totalSize(archive.get(), count, strict);
  const ProgressReporter reporter(progress, progressData, count, total);
  std::int64_t bytesDone = 0;
  // A full disk is told with the room the whole release needs.
  try {
    for (zip_uint64_t index = 0; index < count; ++index) {
      zip_stat_t status;
      if (zip_stat_index(archive.get(), index, 0, &status) != 0) continue;

      reporter.report(index, bytesDone);
      const std::int64_t entryStart = bytesDone;
      bytesDone = addSaturating(bytesDone, status.size);

      const EntryType type = typeOf(archive.get(), index, strict);
      const char* rawName = zip_get_name(archive.get(), index, 0);
      if (rawName == nullptr) {
        fail("Failed to get zip entry " + std::to_string(index) +
             " name: " + zip_strerror(archive.get()));
      }
      const std::string name = rawName;
      const std::string relative = canonicalEntryPath(name);
      if (relative.empty()) continue;
      if (passesThroughLink(folder(), relative, type.kind == EntryKind::kDirectory)) continue;

      EntryHandle entry(zip_fopen_index(archive.get(), index, 0));
      // Whatever the strictness: skipping an entry that cannot be read (one
      // that is encrypted, or compressed with a method this libzip lacks)
      // would report success with files missing.
      if (!entry) {
        fail(std::string("Failed to open zip entry ") + status.name + ": " +
             zip_strerror(archive.get()));
      }
      const std::string shown = destination + separator + name;
      writeEntry(Place{folder(), relative, shown}, destination + separator, entry.get(), type,
                 status, buffer, [&](zip_uint64_t written) {
                   reporter.report(index, addSaturating(entryStart, written));
                 });

      const int closeError = zip_fclose(entry.release());
      if (closeError != 0 && strict) {
        fail(std::string("Failed to close zip entry ") + status.name + ": " +
             zipErrorText(closeError));
      }
    }
  } catch (const SystemFailure& failure) {
    throw failure.needing("the release", total);
  }
  closeArchive(std::move(archive), strict);
}

}  // namespace

ArchiveHandle openArchive(const std::string& path) {
  int openError = 0;
  ArchiveHandle archive(zip_open(path.c_str(), ZIP_RDONLY, &openError));
  if (!archive) fail("Failed to open zip file: " + zipErrorText(openError));
  return archive;
}

void closeArchive(ArchiveHandle archive, bool strict) {
  zip_t* const raw = archive.release();
  if (zip_close(raw) != 0) {
    const std::string text = zip_strerror(raw);
    zip_discard(raw);
    if (strict) fail("Failed to close zip archive: " + text);
  }
}

void ZipExtractor::extract(const Platform& platform, const std::string& archivePath,
                           const std::string& destination, ExtractProgress progress,
                           void* progressData, Strictness strictness) const {
  // Handles close on the way out of extractArchive; only the text is wrapped
  // here, so every cause reaches the caller under one prefix.
  withFailurePrefix("Failed to unzip: ", [&] {
    extractArchive(platform, archivePath, destination, progress, progressData, strictness);
  });
}

}  // namespace veltra
