#include "install/zip/release_unpacking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <future>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/failure.h"
#include "base/posix_owners.h"
#include "install/platform.h"
#include "install/zip/central_directory.h"
#include "install/zip/confined_folder.h"
#include "install/zip/unpacking_queue.h"
#include "install/zip/zip_entry_kind.h"
#include "install/zip/zip_entry_names.h"
#include "install/zip/zip_handles.h"
#include "install/zip/zip_stream_writer.h"

namespace veltra {

namespace {

// Whether the streamed entries are the central directory's, one for one,
// and what the stream wrote for each is what extraction would have made
// before the modes and links. Nothing is changed on disk.
bool streamMatches(const std::vector<CentralEntry>& central,
                   const std::vector<StreamedEntry>& streamed) {
  if (central.size() != streamed.size()) return false;
  std::unordered_set<std::size_t> places;
  places.reserve(central.size());
  for (std::size_t index = 0; index < central.size(); ++index) {
    const CentralEntry& listed = central[index];
    const StreamedEntry& written = streamed[index];
    if (listed.name != written.name || listed.headerOffset != written.headerOffset ||
        listed.method != written.method || listed.flags != written.flags ||
        listed.crc != written.crc || listed.compressedSize != written.compressedSize ||
        listed.size != written.size) {
      return false;
    }
    using Written = StreamedEntry::Written;
    const EntryKind kind = kindOf(listed.host, listed.attributes);
    const std::string path = canonicalEntryPath(written.name);
    Written expected = Written::kFile;
    if (path.empty()) {
      expected = Written::kSkipped;
    } else if (!places.insert(foldedEntryKey(path)).second) {
      // One place for two entries, however spelled: the extraction decides.
      return false;
    } else if (kind == EntryKind::kDirectory) {
      expected = Written::kDirectory;
    } else if (written.name.back() == '/') {
      // A file or link named like a folder: extraction fails on it.
      return false;
    }
    if (written.written != expected) return false;
    if (kind == EntryKind::kSymbolicLink && written.size > kMaxLinkTarget) return false;
    // No entry lies below a link or a file: the stream makes no links, and
    // would have given way at a file where a folder was to be.
  }
  return true;
}

// Whether libzip reads the archive's central directory as the stream read
// it: the same entries in the same order, each with the same name, sizes,
// checksum, system and attributes. Throws what opening and closing the
// archive throw in extraction.
bool libzipAgrees(const std::string& archivePath, const std::vector<CentralEntry>& central,
                  bool strict) {
  ArchiveHandle archive = openArchive(archivePath);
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
    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), index, 0, &host, &attributes) != 0) {
      if (strict) {
        fail("Failed to get zip entry " + std::to_string(index) +
             " attributes: " + zip_strerror(archive.get()));
      }
      return false;
    }
    if (host != listed.host || attributes != listed.attributes) return false;
  }
  closeArchive(std::move(archive), strict);
  return true;
}

// Applies what only the central directory carries to what the stream wrote,
// entry by entry as extraction would, with its progress reports. False when
// a link's bytes on disk are not the ones the stream wrote for it: the
// archive is then extracted whole.
bool applyCentralDirectory(ConfinedFolder& folder, const std::vector<CentralEntry>& central,
                           const std::vector<StreamedEntry>& streamed,
                           const ProgressReporter& reporter) {
  std::int64_t bytesDone = 0;
  for (std::size_t index = 0; index < streamed.size(); ++index) {
    const StreamedEntry& entry = streamed[index];
    const CentralEntry& listed = central[index];
    reporter.report(index, bytesDone);
    bytesDone = addSaturating(bytesDone, entry.size);
    if (entry.written == StreamedEntry::Written::kSkipped) continue;
    const EntryKind kind = kindOf(listed.host, listed.attributes);
    const std::string path = canonicalEntryPath(entry.name);
    if (kind == EntryKind::kSymbolicLink) {
      // The stream wrote the link's target as a file of its own: read back
      // through no link, it must be the very bytes it wrote.
      auto target = folder.readSmallFile(path, kMaxLinkTarget);
      if (!target || target->size() != entry.size ||
          crc32(0, reinterpret_cast<const Bytef*>(target->data()),
                static_cast<uInt>(target->size())) != entry.crc) {
        return false;
      }
      target->resize(strnlen(target->c_str(), target->size()));
      if (!folder.createLink(path, *target)) {
        fail("Failed to create symlink: " + folder.pathOf(entry.name));
      }
    } else if (kind == EntryKind::kRegularFile && listed.host == kMadeOnUnix) {
      // Most files already have the mode they were made with.
      const unsigned short mode = permissionsOf(listed.attributes);
      if (mode != entry.mode && !folder.setMode(path, mode)) {
        fail("Failed set file attributes: " + folder.pathOf(entry.name));
      }
    }
  }
  return true;
}

// The release's own folder was made with the umask's mode: like everything
// in it, it lets no other account change it.
void limitModeOfFolder(const std::string& folder) {
  const FileDescriptor opened(
      open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!opened || fstat(opened.get(), &info) != 0 ||
      ((info.st_mode & 07777 & ~kMostPermissions) != 0 &&
       fchmod(opened.get(), info.st_mode & kMostPermissions) != 0)) {
    fail("Failed set file attributes: " + folder);
  }
}

}  // namespace

ReleaseUnpacking::ReleaseUnpacking(const Platform& platform, Cancellation& quit)
    : platform_(platform), quit_(quit) {}

ReleaseUnpacking::~ReleaseUnpacking() {
  stop();
}

void ReleaseUnpacking::start(const std::string& folder) {
  stop();
  folder_ = folder;
  unpacking_ = std::make_unique<UnpackingQueue>(platform_, folder, quit_);
}

void ReleaseUnpacking::append(const char* data, std::size_t length) noexcept {
  if (!unpacking_) return;
  try {
    unpacking_->append(data, length);
  } catch (...) {
    // Without these bytes the stream cannot go on: the archive is
    // extracted whole at the end.
    stop();
  }
}

void ReleaseUnpacking::startAgain() noexcept {
  if (unpacking_) unpacking_->startAgain();
}

void ReleaseUnpacking::stop() noexcept {
  // Its destructor drops what waits and joins both threads.
  unpacking_.reset();
}

bool ReleaseUnpacking::finish(const std::string& archivePath, ExtractProgress progress,
                              void* progressData, Strictness strictness) {
  const bool strict = strictness == Strictness::kStrict;
  bool kept = false;
  withFailurePrefix("Failed to unzip: ", [&] {
    // Whatever happens below, the unpacking threads have ended before the
    // caller can remove what they write into.
    struct Stopper {
      ReleaseUnpacking& owner;
      ~Stopper() { owner.stop(); }
    } stopper{*this};

    // The archive is whole. The stream takes its last bytes first (its
    // thread is joined here); then libzip reads the archive on a thread of
    // its own (20,000 entries take it a tenth of a second) while the modes
    // and links that only the directory carries are applied as the stream
    // read them. Should the readings differ anywhere, what was applied goes
    // with the rest of what the stream wrote.
    const ZipStreamWriter* stream = unpacking_ ? &unpacking_->finish() : nullptr;
    std::future<bool> agreed;
    if (stream != nullptr && stream->complete()) {
      agreed = std::async(std::launch::async, [&] {
        return libzipAgrees(archivePath, stream->centralRecords(), strict);
      });
    }
    if (agreed.valid() && streamMatches(stream->centralRecords(), stream->entries())) {
      const auto& central = stream->centralRecords();
      std::int64_t totalBytes = 0;
      for (const CentralEntry& entry : central) totalBytes = addSaturating(totalBytes, entry.size);
      const ProgressReporter reporter(progress, progressData, central.size(), totalBytes);
      // A failure here is no verdict: libzip may disagree, and the whole
      // extraction, which has the last word, then says what fails.
      bool applied = false;
      try {
        ConfinedFolder folder(folder_);
        applied =
            folder.isOpen() && applyCentralDirectory(folder, central, stream->entries(), reporter);
      } catch (const std::exception&) {
        applied = false;
      }
      if (applied && agreed.get()) {
        kept = true;
        return;
      }
    }
    // Whatever disagrees, and whatever the stream could not follow: the
    // archive alone decides, into a folder emptied of what the stream wrote.
    // libzip's own reading has ended first; its failures are the extraction's.
    if (agreed.valid()) agreed.wait();
    stop();
    platform_.removeAll(folder_);
    platform_.createDirectories(folder_);
  });
  if (!kept)
    extractor_.extract(platform_, archivePath, folder_, progress, progressData, strictness);
  withFailurePrefix("Failed to unzip: ", [&] { limitModeOfFolder(folder_); });
  return kept;
}

}  // namespace veltra
