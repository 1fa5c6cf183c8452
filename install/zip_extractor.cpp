#include "install/zip_extractor.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "install/central_directory.h"
#include "install/platform.h"
#include "install/streaming_unpacker.h"
#include "install/zip_entry_kind.h"
#include "install/zip_entry_names.h"

namespace veltra {

namespace {

// One buffer serves every read of every entry: large enough that a big file
// takes few reads and writes, small enough that its progress moves often.
constexpr std::size_t kBufferSize = 256 * 1024;
// A link target is a C string that must fit a path buffer of 4096 bytes,
// terminator included.
constexpr std::size_t kMaxLinkTarget = 4095;

// Stands for "no host system known" when the attribute query failed in
// lenient mode: the entry is then written as a plain file, mode untouched.
constexpr zip_uint8_t kUnknownHost = 0xFF;

struct ArchiveCloser {
  // A read-only archive has nothing to write back; should closing fail
  // anyway, the handle is still freed.
  void operator()(zip_t* archive) const {
    if (zip_close(archive) != 0) zip_discard(archive);
  }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

std::string errorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

static_assert(kMadeOnDos == ZIP_OPSYS_DOS && kMadeOnUnix == ZIP_OPSYS_UNIX,
              "the systems an entry's attributes are read for");

// Progress counts from sizes the archive declares: a crafted archive's sizes
// may add up beyond what the counters hold, so they stop at the largest value.
std::int64_t addSaturating(std::int64_t sum, zip_uint64_t size) {
  const auto room = static_cast<zip_uint64_t>(std::numeric_limits<std::int64_t>::max() - sum);
  return size >= room ? std::numeric_limits<std::int64_t>::max()
                      : sum + static_cast<std::int64_t>(size);
}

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

// Reports the progress of the extraction; fails with "Aborted" when the
// caller's callback asks to stop.
class ProgressReporter {
 public:
  ProgressReporter(ExtractProgress progress, void* data, zip_uint64_t entryCount,
                   std::int64_t totalBytes)
      : progress_(progress), data_(data), entryCount_(entryCount), totalBytes_(totalBytes) {}

  void report(zip_uint64_t entryIndex, std::int64_t bytesDone) const {
    if (progress_ != nullptr &&
        !progress_(data_, entryCount_, entryIndex, totalBytes_, bytesDone)) {
      fail("Aborted");
    }
  }

 private:
  ExtractProgress progress_;
  void* data_;
  zip_uint64_t entryCount_;
  std::int64_t totalBytes_;
};

// `reportPiece` is told the bytes written so far after every piece but the
// last, so that a large file shows progress and can be stopped.
template <class PieceReport>
void writeRegularFile(const Platform& platform, zip_file_t* entry, const zip_stat_t& status,
                      const std::string& path, std::vector<char>& buffer,
                      PieceReport&& reportPiece) {
  platform.createParentDirectories(path);
  // Whatever stands at the path is replaced, never opened: a link planted by
  // an earlier entry must not redirect the write to its target.
  platform.removeFile(path);
  std::ofstream stream;
  platform.openFile(stream, path,
                    std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
  if (!stream) fail("Failed to create file: " + path);

  zip_uint64_t written = 0;
  readEntry(entry, status, buffer, [&](const char* data, std::size_t count) {
    if (!stream.write(data, static_cast<std::streamsize>(count))) {
      fail("Failed to write file: " + path);
    }
    written += count;
    if (written < status.size) reportPiece(written);
  });
  if (!stream.flush()) fail("Failed to write file: " + path);
  stream.close();
  if (!stream) fail("Failed to write file: " + path);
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
  EntryKind kind = EntryKind::RegularFile;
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

// Writes one entry at `path`; `reportPiece` is told the bytes written so far
// inside a large file.
template <class PieceReport>
void writeEntry(const Platform& platform, zip_file_t* entry, const EntryType& type,
                const zip_stat_t& status, const std::string& path, std::vector<char>& buffer,
                PieceReport&& reportPiece) {
  switch (type.kind) {
    case EntryKind::Directory:
      checkDirectoryData(entry, status, buffer);
      platform.createDirectories(path);
      break;
    case EntryKind::SymbolicLink:
      // An archive made without directory entries may hold a link before any
      // file of its folder.
      platform.createParentDirectories(path);
      platform.createSymlink(path, readLinkTarget(entry, status, path, buffer));
      break;
    case EntryKind::RegularFile:
      writeRegularFile(platform, entry, status, path, buffer, reportPiece);
      // The file was just created at this path, so the mode reaches it and
      // never the target of a link.
      if (type.host == ZIP_OPSYS_UNIX) platform.setFileMode(path, permissionsOf(type.attributes));
      break;
  }
}

void extractArchive(const Platform& platform, const std::string& archivePath,
                    const std::string& destination, ExtractProgress progress, void* progressData,
                    Strictness strictness) {
  const bool strict = strictness == Strictness::kStrict;
  int openError = 0;
  ArchiveHandle archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &openError));
  if (!archive) fail("Failed to open zip file: " + errorText(openError));

  std::vector<char> buffer(kBufferSize);
  const zip_int64_t entryCount = zip_get_num_entries(archive.get(), 0);
  const zip_uint64_t count = entryCount > 0 ? static_cast<zip_uint64_t>(entryCount) : 0;
  const char separator = platform.pathSeparator();
  const ProgressReporter reporter(progress, progressData, count,
                                  totalSize(archive.get(), count, strict));
  std::int64_t bytesDone = 0;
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
    if (isUnsafeEntryName(name)) continue;
    if (passesThroughLink(destination, separator, name, type.kind == EntryKind::Directory)) {
      continue;
    }

    EntryHandle entry(zip_fopen_index(archive.get(), index, 0));
    // Whatever the strictness: skipping an entry that cannot be read (one
    // that is encrypted, or compressed with a method this libzip lacks)
    // would report success with files missing.
    if (!entry) {
      fail(std::string("Failed to open zip entry ") + status.name + ": " +
           zip_strerror(archive.get()));
    }
    writeEntry(
        platform, entry.get(), type, status, destination + separator + name, buffer,
        [&](zip_uint64_t written) { reporter.report(index, addSaturating(entryStart, written)); });

    const int closeError = zip_fclose(entry.release());
    if (closeError != 0 && strict) {
      fail(std::string("Failed to close zip entry ") + status.name + ": " + errorText(closeError));
    }
  }

  zip_t* const raw = archive.release();
  if (zip_close(raw) != 0) {
    const std::string text = zip_strerror(raw);
    zip_discard(raw);
    if (strict) fail("Failed to close zip archive: " + text);
  }
}

// Whether the streamed entries are the central directory's, as the
// installer's own reading of it lists them, one for one, and what the stream
// wrote for each is what extraction would have made before the modes and
// links. Nothing is changed on disk. Fills `types` with each entry's kind
// and mode, as that reading gives them.
bool streamMatches(const std::vector<CentralEntry>& central,
                   const std::vector<StreamedEntry>& streamed, std::vector<EntryType>& types) {
  if (central.size() != streamed.size()) return false;
  std::set<std::string> names;
  for (std::size_t index = 0; index < central.size(); ++index) {
    const CentralEntry& listed = central[index];
    const StreamedEntry& written = streamed[index];
    if (listed.name != written.name || !names.insert(written.name).second ||
        listed.headerOffset != written.headerOffset || listed.method != written.method ||
        listed.flags != written.flags || listed.crc != written.crc ||
        listed.compressedSize != written.compressedSize || listed.size != written.size) {
      return false;
    }
    const EntryType type{kindOf(listed.host, listed.attributes), listed.host, listed.attributes};
    types.push_back(type);
    using Written = StreamedEntry::Written;
    Written expected = Written::kFile;
    if (isUnsafeEntryName(written.name)) {
      expected = Written::kSkipped;
    } else if (type.kind == EntryKind::Directory) {
      expected = Written::kDirectory;
    } else if (!written.name.empty() && written.name.back() == '/') {
      // A file or link named like a folder: extraction fails on it.
      return false;
    }
    if (written.written != expected) return false;
    if (type.kind == EntryKind::SymbolicLink && written.size > kMaxLinkTarget) return false;
    // No entry lies below a link: the stream makes none, and would have
    // given way at a file where a folder was to be, or the other way round.
  }
  return true;
}

// Whether libzip reads the archive's central directory as the installer's
// own reading lists it: the same entries in the same order, each with the
// same name, sizes, checksum, system and attributes. Throws what opening
// and closing the archive throw in extraction.
bool libzipAgrees(const std::string& archivePath, const std::vector<CentralEntry>& central,
                  bool strict) {
  int openError = 0;
  ArchiveHandle archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &openError));
  if (!archive) fail("Failed to open zip file: " + errorText(openError));
  const zip_int64_t entryCount = zip_get_num_entries(archive.get(), 0);
  if (entryCount < 0 || static_cast<std::uint64_t>(entryCount) != central.size()) return false;
  for (std::size_t index = 0; index < central.size(); ++index) {
    const CentralEntry& listed = central[index];
    zip_stat_t status;
    const char* name = zip_get_name(archive.get(), index, 0);
    if (zip_stat_index(archive.get(), index, 0, &status) != 0 || name == nullptr ||
        listed.name != name || status.size != listed.size ||
        ((status.valid & ZIP_STAT_CRC) != 0 && status.crc != listed.crc) ||
        ((status.valid & ZIP_STAT_COMP_SIZE) != 0 && status.comp_size != listed.compressedSize)) {
      return false;
    }
    const EntryType type = typeOf(archive.get(), index, strict);
    if (type.host != listed.host || type.attributes != listed.attributes) return false;
  }
  zip_t* const raw = archive.release();
  if (zip_close(raw) != 0) {
    const std::string text = zip_strerror(raw);
    zip_discard(raw);
    if (strict) fail("Failed to close zip archive: " + text);
  }
  return true;
}

// Applies what only the central directory carries to what the stream wrote,
// entry by entry as extraction would, with its progress reports.
void applyCentralDirectory(const Platform& platform, const std::vector<StreamedEntry>& streamed,
                           const std::vector<EntryType>& types, const std::string& destination,
                           const ProgressReporter& reporter) {
  const char separator = platform.pathSeparator();
  std::int64_t bytesDone = 0;
  for (std::size_t index = 0; index < streamed.size(); ++index) {
    const StreamedEntry& entry = streamed[index];
    reporter.report(index, bytesDone);
    bytesDone = addSaturating(bytesDone, entry.size);
    if (entry.written == StreamedEntry::Written::kSkipped) continue;
    const EntryType& type = types[index];
    const std::string path = destination + separator + entry.name;
    if (type.kind == EntryKind::SymbolicLink) {
      // The stream wrote the link's target as a file: its bytes are the ones
      // the central directory vouches for.
      std::ifstream stream;
      platform.openFile(stream, path, std::ios_base::in | std::ios_base::binary);
      std::string target((std::istreambuf_iterator<char>(stream)),
                         std::istreambuf_iterator<char>());
      if (!stream.good() && !stream.eof()) fail("Failed to read file: " + path);
      target.resize(strnlen(target.c_str(), target.size()));
      platform.createSymlink(path, target);
    } else if (type.kind == EntryKind::RegularFile && type.host == ZIP_OPSYS_UNIX) {
      // Most files already have the mode they were made with.
      const unsigned short mode = permissionsOf(type.attributes);
      if (mode != entry.mode) platform.setFileMode(path, mode);
    }
  }
}

bool finishArchive(const Platform& platform, const std::string& archivePath,
                   const std::string& destination,
                   const std::function<const StreamingUnpacker&()>& finishStream,
                   ExtractProgress progress, void* progressData, Strictness strictness) {
  const bool strict = strictness == Strictness::kStrict;
  // The archive is whole: libzip reads its directory on a thread of its own
  // (20,000 entries take it a tenth of a second) while the stream ends its
  // last entries and modes, and while the modes and links that only the
  // directory carries are applied as the installer's own reading gives
  // them. Should the readings differ anywhere, what was applied goes below
  // with the rest of what the stream wrote.
  const auto central = readCentralDirectory(archivePath);
  std::future<bool> agreed;
  if (central) {
    agreed =
        std::async(std::launch::async, [&] { return libzipAgrees(archivePath, *central, strict); });
  }
  const StreamingUnpacker& stream = finishStream();
  std::vector<EntryType> types;
  if (central && stream.complete() && streamMatches(*central, stream.entries(), types)) {
    std::int64_t totalBytes = 0;
    for (const CentralEntry& entry : *central) totalBytes = addSaturating(totalBytes, entry.size);
    const ProgressReporter reporter(progress, progressData, central->size(), totalBytes);
    applyCentralDirectory(platform, stream.entries(), types, destination, reporter);
    if (agreed.get()) return true;
  }
  // Whatever disagrees, and whatever the stream could not follow: the
  // archive alone decides, into a folder emptied of what the stream wrote.
  // libzip's own reading has ended first; its failures are the extraction's.
  if (agreed.valid()) agreed.wait();
  platform.removeAll(destination);
  platform.createDirectories(destination);
  extractArchive(platform, archivePath, destination, progress, progressData, strictness);
  return false;
}

}  // namespace

bool ZipExtractor::finishStreamed(const Platform& platform, const std::string& archivePath,
                                  const std::string& destination, const StreamingUnpacker& stream,
                                  ExtractProgress progress, void* progressData,
                                  Strictness strictness) const {
  return finishStreamed(
      platform, archivePath, destination, [&]() -> const StreamingUnpacker& { return stream; },
      progress, progressData, strictness);
}

bool ZipExtractor::finishStreamed(const Platform& platform, const std::string& archivePath,
                                  const std::string& destination,
                                  const std::function<const StreamingUnpacker&()>& finishStream,
                                  ExtractProgress progress, void* progressData,
                                  Strictness strictness) const {
  bool kept = false;
  withFailurePrefix("Failed to unzip: ", [&] {
    kept = finishArchive(platform, archivePath, destination, finishStream, progress, progressData,
                         strictness);
  });
  return kept;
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
