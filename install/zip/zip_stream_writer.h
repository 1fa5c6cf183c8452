#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/cancellation.h"
#include "base/posix_owners.h"
#include "install/zip/central_directory.h"
#include "install/zip/confined_folder.h"

namespace veltra {

class Platform;
class WriteBackThread;

// What the stream wrote for one entry, as it found it in the entry's local
// header and data: ReleaseUnpacking::finish holds it against the central
// directory before any of it is kept.
struct StreamedEntry {
  enum class Written { kFile, kDirectory, kSkipped };

  std::string name;
  std::uint64_t headerOffset = 0;  // of its local header, from the archive's first byte
  std::uint16_t flags = 0;         // general purpose flags, as its local header gives them
  std::uint16_t method = 0;
  std::uint64_t compressedSize = 0;  // the data it read
  std::uint64_t size = 0;            // the bytes it wrote
  std::uint32_t crc = 0;             // of those bytes, computed
  unsigned short mode = 0;           // a written file's permission bits
  Written written = Written::kSkipped;
};

// Unpacks a zip archive while it downloads: its bytes come in order from the
// first, and each entry is read from its local header, inflated (zlib) and
// written below the destination under the extraction's name rules (no
// absolute name, no ".."), at its canonical path (canonicalEntryPath).
//
// Everything it writes goes through a ConfinedFolder of the destination: no
// component of any path is followed if it is a link. It makes only folders
// and new files, never links, and never writes over anything: a file whose
// name is already taken (a second spelling of one path, a name that the
// file system folds onto an earlier one, a duplicate) stops the stream, and
// so does a name that two entries share when ASCII case is ignored.
//
// It is only a head start. Local headers can lie, so nothing it wrote is
// kept unless the central directory, read from the stream once the entries
// end, and libzip's own reading of the whole archive both list exactly the
// same entries at the same places with the same sizes and checksums
// (ReleaseUnpacking::finish). What it cannot follow (data before the first
// local header, encryption, a method other than stored or deflate, a stored
// entry whose sizes come only after its data, a name with a NUL byte, a
// checksum or size that does not match, a file that cannot be written)
// stops the stream: the archive is then extracted whole at the end, as
// without it.
//
// Until the archive is vouched for, the room it takes is bounded by what has
// arrived: past kBoundFactor times the bytes received plus kBoundSlack, it
// stops (a small archive that inflates without end fills no disk). Every
// thing that takes room counts: a file's bytes, every entry's name, and
// kFolderRoom for every folder it makes (a folder costs a block of its own
// and an inode), so that a chain of thousands of folders in one name costs
// as much as a file bomb of the same size.
//
// Once the entries end, it reads the central directory's records as they
// arrive, keeps them (centralRecords()), and gives each file it wrote the
// mode that its record names, so that little is left to do when the last
// byte is there.
//
// The directory it read is the archive's own, the one every other reader
// (libzip, unzip) finds from the end: it follows only when the end records
// come right after it, and are the end of the archive (the end record, and
// the zip64 end record and its locator where they are), and they name
// exactly that directory: its offset, its size and its count of records.
// Anything else after the last record (a second directory, other records,
// bytes after the end record's comment, a comment that holds a record's
// signature) stops it.
//
// It keeps one entry's buffers and the central records, never the archive.
// Thread: the unpacking's.
class ZipStreamWriter {
 public:
  // `destination` must exist (and be empty). Once `quit` is raised, feed()
  // stops within one piece of output (256 KiB), so that a large file never
  // holds a quit up. Each file written is handed to `writeBack` (when
  // given), which must outlive the stream.
  ZipStreamWriter(const Platform& platform, std::string destination, const Cancellation& quit,
                  WriteBackThread* writeBack = nullptr);

  // The room the stream may take before the archive is vouched for: this
  // many times the archive bytes received, plus the slack.
  static constexpr std::uint64_t kBoundFactor = 16;
  static constexpr std::uint64_t kBoundSlack = 16u << 20;
  // The room a folder is counted for: its block (4 KiB on APFS and ext4)
  // and its inode and entry in its parent, rounded up to a second block.
  static constexpr std::uint64_t kFolderRoom = 8u << 10;
  ~ZipStreamWriter();
  ZipStreamWriter(const ZipStreamWriter&) = delete;
  ZipStreamWriter& operator=(const ZipStreamWriter&) = delete;

  // The archive's next bytes. Never throws: whatever goes wrong, and a
  // quit, stops the stream.
  void feed(const char* data, std::size_t length) noexcept;
  // The archive starts again from its first byte: what was written goes.
  void restart() noexcept;

  // True once the stream has followed every entry, every central record and
  // the end records that name that directory, to the archive's last byte.
  bool complete() const { return state_ == State::kDone; }
  // The entries followed, in the order of their local headers.
  const std::vector<StreamedEntry>& entries() const { return entries_; }
  // The central directory's records that followed them, in their order.
  const std::vector<CentralEntry>& centralRecords() const { return central_; }
  // For tests only; the installer never calls it. The room taken below the
  // destination so far, as the bound counts it.
  std::uint64_t roomTakenForTesting() const { return room_; }

 private:
  // What the stream is reading. Each read below takes what it can of the
  // bytes given and returns the state the stream is in after them: the
  // same one while it needs more bytes, the next one once it has all.
  enum class State {
    kLocalHeader,     // an entry's local header, or what follows the last entry
    kNameAndExtra,    // the entry's name and extra field
    kEntryData,       // the entry's data, written out as it comes
    kDataDescriptor,  // the checksum and sizes that follow the data of some entries
    kCentralRecords,  // the central directory's records, after the last entry
    kEndRecords,      // the zip64 end record, its locator and the end record
    kComment,         // the end record's comment, the archive's last bytes
    kDone,            // the archive has ended: nothing more may come
    kStopped,         // what cannot be followed, or a quit
  };

  State readLocalHeader(const char*& data, std::size_t& length);
  State readNameAndExtra(const char*& data, std::size_t& length);
  State readEntryData(const char*& data, std::size_t& length);
  State readDataDescriptor(const char*& data, std::size_t& length);
  State readCentralRecord(const char*& data, std::size_t& length);
  State readEndRecords(const char*& data, std::size_t& length);
  State readComment(const char*& data, std::size_t& length);

  // Gathers up to `wanted` bytes into pending_; true once they are all there.
  bool gather(const char*& data, std::size_t& length, std::size_t wanted);
  // Takes the fixed part of the local header in pending_.
  void takeLocalHeader();
  // Takes the name and extra field in pending_ and opens what the entry
  // writes; returns the state its data starts.
  State startEntry();
  // The sizes of the entry in hand from its local header's zip64 field, in
  // the extra field at `extra`, when it has one.
  void readZip64Sizes(const unsigned char* extra);
  // Makes the entry in hand below the destination (a folder, or a file
  // opened for its data), or skips it under the name rules.
  void makeEntry();
  void writeOut(const unsigned char* data, std::size_t length);
  // Counts `room` more towards the bound; stops the stream past it.
  void take(std::uint64_t room);
  // The room left under the bound.
  std::uint64_t roomLeft() const;
  // The entry's data has ended: its file is closed; returns what follows.
  State endData();
  // Holds what was written against the entry's checksum and sizes.
  State endEntry(std::uint32_t crc, std::uint64_t compressedSize, std::uint64_t size);
  // Takes the central record in pending_ and gives its entry's file the
  // mode it names; a record that cannot be read stops the stream.
  void applyCentralRecord();
  void stop() noexcept;
  // Closes the file in hand, if any; false when the close failed.
  bool closeEntry() noexcept;

  const Platform& platform_;
  const std::string destination_;
  const Cancellation& quit_;
  ConfinedFolder folder_;
  State state_ = State::kLocalHeader;
  std::uint64_t offset_ = 0;    // archive bytes taken so far
  std::uint64_t received_ = 0;  // archive bytes fed so far
  std::uint64_t room_ = 0;      // room taken below the destination (take())
  std::vector<unsigned char> pending_;
  std::vector<StreamedEntry> entries_;
  // Every path taken so far, as a folder that ignores case files it
  // (foldedEntryKey).
  std::unordered_set<std::size_t> taken_;
  std::vector<CentralEntry> central_;
  // Where the central directory began and ended in the archive.
  std::uint64_t directoryStart_ = 0;
  std::uint64_t directoryEnd_ = 0;
  // The zip64 end record's reading and offset, once read, and whether its
  // locator followed.
  std::optional<DirectoryPlace> zip64End_;
  std::uint64_t zip64EndOffset_ = 0;
  bool zip64Located_ = false;
  std::size_t commentLength_ = 0;

  // The entry in hand, as its local header gives it, and its canonical
  // path.
  StreamedEntry entry_;
  std::string entryPath_;
  std::uint16_t flags_ = 0;
  std::uint32_t headerCrc_ = 0;
  std::uint64_t headerCompressedSize_ = 0;
  std::uint64_t headerSize_ = 0;
  std::size_t nameLength_ = 0;
  std::size_t extraLength_ = 0;
  bool zip64_ = false;
  bool sizesAfterData_ = false;
  std::uint64_t dataLeft_ = 0;  // compressed bytes still to come, when known
  FileDescriptor file_;
  WriteBackThread* const writeBack_;
  // The mode new files get (0 until the first is made).
  unsigned short fileMode_ = 0;
  z_stream inflater_{};
  bool inflaterReady_ = false;
  std::vector<unsigned char> output_;
};

}  // namespace veltra
