#include "install/zip/zip_stream_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "install/disk/write_back_thread.h"
#include "install/platform.h"
#include "install/zip/zip_entry_kind.h"
#include "install/zip/zip_entry_names.h"
#include "install/zip/zip_format.h"

namespace veltra {

namespace {

constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kSizesAfterData = 0x0008;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// As the extraction's: large pieces, few writes.
constexpr std::size_t kOutputSize = 256 * 1024;

// Thrown inside the stream when it cannot be followed; never leaves it.
struct Unfollowable {};

}  // namespace

ZipStreamWriter::ZipStreamWriter(const Platform& platform, std::string destination,
                                 const Cancellation& quit, WriteBackThread* writeBack)
    : platform_(platform),
      destination_(std::move(destination)),
      quit_(quit),
      folder_(destination_),
      writeBack_(writeBack) {
  if (!folder_.isOpen()) stop();
}

ZipStreamWriter::~ZipStreamWriter() {
  closeEntry();
  if (inflaterReady_) inflateEnd(&inflater_);
}

void ZipStreamWriter::feed(const char* data, std::size_t length) noexcept {
  received_ += length;
  try {
    while (length > 0 && state_ != State::kDone && state_ != State::kStopped) {
      switch (state_) {
        case State::kLocalHeader:
          state_ = readLocalHeader(data, length);
          break;
        case State::kNameAndExtra:
          state_ = readNameAndExtra(data, length);
          break;
        case State::kEntryData:
          state_ = readEntryData(data, length);
          break;
        case State::kDataDescriptor:
          state_ = readDataDescriptor(data, length);
          break;
        case State::kCentralRecords:
          state_ = readCentralRecord(data, length);
          break;
        case State::kEndRecords:
          state_ = readEndRecords(data, length);
          break;
        case State::kComment:
          state_ = readComment(data, length);
          break;
        case State::kDone:
        case State::kStopped:
          break;
      }
    }
    // Bytes after the end record's comment: the end that other readers
    // find is not the one the stream read.
    if (state_ == State::kDone && length > 0) throw Unfollowable{};
  } catch (...) {
    // Unfollowable, or a failure of the file system: the whole archive is
    // extracted at the end instead, which reports a failure as it is.
    stop();
  }
}

ZipStreamWriter::State ZipStreamWriter::readLocalHeader(const char*& data, std::size_t& length) {
  if (!gather(data, length, 4)) return State::kLocalHeader;
  // The central directory, or the end record of an empty archive, follows
  // the last entry.
  const std::uint32_t signature = le32(pending_.data());
  if (signature == kCentralRecordSignature || signature == kEndRecordSignature) {
    directoryStart_ = offset_ - 4;
    directoryEnd_ = directoryStart_;
    return signature == kCentralRecordSignature ? State::kCentralRecords : State::kEndRecords;
  }
  if (!gather(data, length, kLocalHeaderSize)) return State::kLocalHeader;
  takeLocalHeader();
  return State::kNameAndExtra;
}

ZipStreamWriter::State ZipStreamWriter::readNameAndExtra(const char*& data, std::size_t& length) {
  if (!gather(data, length, kLocalHeaderSize + nameLength_ + extraLength_)) {
    return State::kNameAndExtra;
  }
  return startEntry();
}

ZipStreamWriter::State ZipStreamWriter::readEntryData(const char*& data, std::size_t& length) {
  if (entry_.method == kStored) {
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, length));
    writeOut(reinterpret_cast<const unsigned char*>(data), taken);
    entry_.compressedSize += taken;
    data += taken;
    length -= taken;
    offset_ += taken;
    dataLeft_ -= taken;
    return dataLeft_ == 0 ? endData() : State::kEntryData;
  }
  // Deflated: the data ends where the deflate stream does. Its declared
  // size, where the header gives one, bounds what is offered to zlib.
  std::size_t offered = length;
  if (!sizesAfterData_)
    offered = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, length));
  if (output_.empty()) output_.resize(kOutputSize);
  inflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  inflater_.avail_in = static_cast<uInt>(offered);
  int result = Z_OK;
  for (;;) {
    inflater_.next_out = output_.data();
    inflater_.avail_out = static_cast<uInt>(output_.size());
    result = inflate(&inflater_, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) throw Unfollowable{};
    const std::size_t produced = output_.size() - inflater_.avail_out;
    writeOut(output_.data(), produced);
    if (quit_.cancelled()) throw Unfollowable{};
    // On until the stream ends, or the input is used up and the output
    // buffer was not filled (nothing more is waiting inside zlib).
    if (result == Z_STREAM_END || (inflater_.avail_in == 0 && inflater_.avail_out != 0)) break;
    if (result == Z_BUF_ERROR && produced == 0) break;
  }
  const std::size_t taken = offered - inflater_.avail_in;
  entry_.compressedSize += taken;
  data += taken;
  length -= taken;
  offset_ += taken;
  if (!sizesAfterData_) dataLeft_ -= taken;
  if (result == Z_STREAM_END) {
    // A stream that ends before its declared size does not match its header.
    if (!sizesAfterData_ && dataLeft_ != 0) throw Unfollowable{};
    return endData();
  }
  // Nor does one that goes on after it.
  if (!sizesAfterData_ && dataLeft_ == 0) throw Unfollowable{};
  return State::kEntryData;
}

ZipStreamWriter::State ZipStreamWriter::readDataDescriptor(const char*& data, std::size_t& length) {
  // Its signature is optional: four bytes tell whether it is there.
  if (!gather(data, length, 4)) return State::kDataDescriptor;
  const bool signed_ = le32(pending_.data()) == kDataDescriptorSignature;
  if (!gather(data, length, (signed_ ? 4 : 0) + 4 + (zip64_ ? 16 : 8))) {
    return State::kDataDescriptor;
  }
  const unsigned char* at = pending_.data() + (signed_ ? 4 : 0);
  const std::uint32_t crc = le32(at);
  const std::uint64_t compressed = zip64_ ? le64(at + 4) : le32(at + 4);
  const std::uint64_t size = zip64_ ? le64(at + 12) : le32(at + 8);
  pending_.clear();
  return endEntry(crc, compressed, size);
}

ZipStreamWriter::State ZipStreamWriter::readCentralRecord(const char*& data, std::size_t& length) {
  // Records follow one another up to the directory's end records, which
  // may be shorter than a record: four bytes tell which comes.
  if (!gather(data, length, 4)) return State::kCentralRecords;
  if (le32(pending_.data()) != kCentralRecordSignature) {
    directoryEnd_ = offset_ - 4;
    return State::kEndRecords;
  }
  if (!gather(data, length, kCentralRecordSize)) return State::kCentralRecords;
  if (!gather(data, length, centralRecordLength(pending_.data()))) return State::kCentralRecords;
  applyCentralRecord();
  return State::kCentralRecords;
}

ZipStreamWriter::State ZipStreamWriter::readEndRecords(const char*& data, std::size_t& length) {
  if (!gather(data, length, 4)) return State::kEndRecords;
  switch (le32(pending_.data())) {
    case kZip64EndRecordSignature: {
      // Right after the directory, once.
      if (zip64End_ || offset_ - pending_.size() != directoryEnd_) throw Unfollowable{};
      if (!gather(data, length, 12)) return State::kEndRecords;
      const std::uint64_t size = le64(pending_.data() + 4);
      if (size < kZip64EndRecordSize - 12 || size > 0xFFFF) throw Unfollowable{};
      if (!gather(data, length, 12 + static_cast<std::size_t>(size))) return State::kEndRecords;
      zip64End_ = parseZip64EndRecord(pending_.data());
      if (!zip64End_) throw Unfollowable{};
      zip64EndOffset_ = offset_ - pending_.size();
      pending_.clear();
      return State::kEndRecords;
    }
    case kZip64LocatorSignature: {
      // Right after the zip64 end record, naming it.
      if (!zip64End_ || zip64Located_) throw Unfollowable{};
      if (!gather(data, length, kZip64LocatorSize)) return State::kEndRecords;
      const unsigned char* locator = pending_.data();
      if (le32(locator + 4) != 0 || le64(locator + 8) != zip64EndOffset_ ||
          le32(locator + 16) != 1) {
        throw Unfollowable{};
      }
      zip64Located_ = true;
      pending_.clear();
      return State::kEndRecords;
    }
    case kEndRecordSignature: {
      // A zip64 end record that no locator names is one that no other
      // reader looks at.
      if (zip64End_ && !zip64Located_) throw Unfollowable{};
      if (!gather(data, length, kEndRecordSize)) return State::kEndRecords;
      const auto place = parseEndRecord(pending_.data(), zip64End_);
      if (!place || place->offset != directoryStart_ ||
          place->size != directoryEnd_ - directoryStart_ || place->count != central_.size()) {
        throw Unfollowable{};
      }
      commentLength_ = le16(pending_.data() + 20);
      pending_.clear();
      return commentLength_ == 0 ? State::kDone : State::kComment;
    }
    default:
      // Records after the directory that are not its end: a second
      // directory, or entries that only a reader from the end would meet.
      throw Unfollowable{};
  }
}

ZipStreamWriter::State ZipStreamWriter::readComment(const char*& data, std::size_t& length) {
  if (!gather(data, length, commentLength_)) return State::kComment;
  // A comment that holds a record's signature could hold a second end for a
  // reader that looks for it from the archive's last byte.
  const std::string_view comment(reinterpret_cast<const char*>(pending_.data()), pending_.size());
  for (const std::uint32_t signature :
       {kLocalHeaderSignature, kCentralRecordSignature, kEndRecordSignature,
        kZip64EndRecordSignature, kZip64LocatorSignature}) {
    const char bytes[4] = {
        static_cast<char>(signature & 0xFF), static_cast<char>((signature >> 8) & 0xFF),
        static_cast<char>((signature >> 16) & 0xFF), static_cast<char>(signature >> 24)};
    if (comment.find(std::string_view(bytes, 4)) != std::string_view::npos) throw Unfollowable{};
  }
  pending_.clear();
  return State::kDone;
}

bool ZipStreamWriter::gather(const char*& data, std::size_t& length, std::size_t wanted) {
  if (pending_.size() < wanted) {
    const std::size_t taken = std::min(wanted - pending_.size(), length);
    pending_.insert(pending_.end(), data, data + taken);
    data += taken;
    length -= taken;
    offset_ += taken;
  }
  return pending_.size() >= wanted;
}

void ZipStreamWriter::takeLocalHeader() {
  const unsigned char* header = pending_.data();
  if (le32(header) != kLocalHeaderSignature) throw Unfollowable{};
  entry_ = StreamedEntry();
  entry_.headerOffset = offset_ - kLocalHeaderSize;
  flags_ = le16(header + 6);
  entry_.flags = flags_;
  entry_.method = le16(header + 8);
  headerCrc_ = le32(header + 14);
  headerCompressedSize_ = le32(header + 18);
  headerSize_ = le32(header + 22);
  nameLength_ = le16(header + 26);
  extraLength_ = le16(header + 28);
}

ZipStreamWriter::State ZipStreamWriter::startEntry() {
  const unsigned char* name = pending_.data() + kLocalHeaderSize;
  entry_.name.assign(reinterpret_cast<const char*>(name), nameLength_);
  readZip64Sizes(name + nameLength_);
  sizesAfterData_ = (flags_ & kSizesAfterData) != 0;
  // Encrypted data, another method, or stored data whose end nothing
  // marks cannot be followed.
  if ((flags_ & kEncrypted) != 0 || (entry_.method != kStored && entry_.method != kDeflated) ||
      (entry_.method == kStored && sizesAfterData_)) {
    throw Unfollowable{};
  }
  pending_.clear();
  makeEntry();
  if (entry_.method == kDeflated) {
    const int result =
        inflaterReady_ ? inflateReset(&inflater_) : inflateInit2(&inflater_, -MAX_WBITS);
    if (result != Z_OK) throw Unfollowable{};
    inflaterReady_ = true;
  }
  dataLeft_ = headerCompressedSize_;
  // A stored entry without data has ended already.
  if (entry_.method == kStored && dataLeft_ == 0) return endData();
  return State::kEntryData;
}

void ZipStreamWriter::readZip64Sizes(const unsigned char* extra) {
  // Sizes that do not fit 32 bits are in the zip64 field, both of them.
  zip64_ = false;
  for (std::size_t at = 0; at + 4 <= extraLength_;) {
    const std::uint16_t id = le16(extra + at);
    const std::uint16_t size = le16(extra + at + 2);
    if (at + 4 + size > extraLength_) throw Unfollowable{};
    if (id == 0x0001) {
      zip64_ = true;
      if (headerSize_ == 0xFFFFFFFF || headerCompressedSize_ == 0xFFFFFFFF) {
        if (size < 16) throw Unfollowable{};
        headerSize_ = le64(extra + at + 4);
        headerCompressedSize_ = le64(extra + at + 12);
      }
    }
    at += 4 + size;
  }
}

void ZipStreamWriter::makeEntry() {
  // A name the file system would cut short is left to the extraction.
  if (std::memchr(entry_.name.data(), '\0', entry_.name.size()) != nullptr) throw Unfollowable{};
  entryPath_ = canonicalEntryPath(entry_.name);
  if (entryPath_.empty()) {
    entry_.written = StreamedEntry::Written::kSkipped;
    return;
  }
  // Two entries at one place, however spelled ("a/b", "a//b", "A/b"): the
  // extraction decides what the later one does to the earlier.
  if (!taken_.insert(foldedEntryKey(entryPath_)).second) throw Unfollowable{};
  // The name and the folders made for it count towards the bound, and no
  // more folders are made than the room left allows.
  take(entry_.name.size());
  const std::uint64_t foldersBefore = folder_.foldersMade();
  folder_.allowFolders(roomLeft() / kFolderRoom);
  const auto countFolders = [&] { take((folder_.foldersMade() - foldersBefore) * kFolderRoom); };
  if (entry_.name.back() == '/') {
    const int made = folder_.folder(entryPath_, ConfinedFolder::Missing::kMake);
    countFolders();
    if (made < 0) throw Unfollowable{};
    entry_.written = StreamedEntry::Written::kDirectory;
    return;
  }
  // Never over anything: a file already there is one that the file system
  // takes this name for (another case, another Unicode normalisation).
  file_ = folder_.createFile(entryPath_, ConfinedFolder::Existing::kRefuse);
  countFolders();
  if (!file_) throw Unfollowable{};
  // Every new file gets the same mode (0644 less the umask).
  struct stat info;
  if (fileMode_ == 0 && fstat(file_.get(), &info) == 0) {
    fileMode_ = static_cast<unsigned short>(info.st_mode & 0777);
  }
  entry_.mode = fileMode_;
  entry_.written = StreamedEntry::Written::kFile;
}

void ZipStreamWriter::writeOut(const unsigned char* data, std::size_t length) {
  if (length == 0) return;
  entry_.crc = static_cast<std::uint32_t>(crc32(entry_.crc, data, static_cast<uInt>(length)));
  entry_.size += length;
  // Never more than the header declares, whatever the data inflates to, and
  // never more in all than the bound allows before anything vouches for it.
  if (!sizesAfterData_ && entry_.size > headerSize_) throw Unfollowable{};
  take(length);
  if (entry_.written != StreamedEntry::Written::kFile) return;
  while (length > 0) {
    const ssize_t count = write(file_.get(), data, length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw Unfollowable{};
    data += count;
    length -= static_cast<std::size_t>(count);
  }
}

void ZipStreamWriter::take(std::uint64_t room) {
  room_ += room;
  if (room_ > kBoundFactor * received_ + kBoundSlack) throw Unfollowable{};
}

std::uint64_t ZipStreamWriter::roomLeft() const {
  const std::uint64_t bound = kBoundFactor * received_ + kBoundSlack;
  return room_ < bound ? bound - room_ : 0;
}

ZipStreamWriter::State ZipStreamWriter::endData() {
  // The file is written: the disk may take it now, while the download goes
  // on, rather than all at once in the flush before the swap. A duplicate,
  // so that the close below still tells whether the file holds its bytes.
  if (file_ && writeBack_ != nullptr)
    writeBack_->add(FileDescriptor(fcntl(file_.get(), F_DUPFD_CLOEXEC, 0)));
  // A file that cannot be closed may not hold what was written.
  if (!closeEntry()) throw Unfollowable{};
  if (sizesAfterData_) return State::kDataDescriptor;
  return endEntry(headerCrc_, headerCompressedSize_, headerSize_);
}

ZipStreamWriter::State ZipStreamWriter::endEntry(std::uint32_t crc, std::uint64_t compressedSize,
                                                 std::uint64_t size) {
  // What was written must be what the archive says it holds.
  if (entry_.crc != crc || entry_.compressedSize != compressedSize || entry_.size != size) {
    throw Unfollowable{};
  }
  entries_.push_back(std::move(entry_));
  pending_.clear();
  return State::kLocalHeader;
}

void ZipStreamWriter::applyCentralRecord() {
  auto record = parseCentralRecord(pending_.data());
  pending_.clear();
  // The directory is read once, here: a record that cannot be read leaves
  // the verdict to the extraction.
  if (!record) throw Unfollowable{};
  const std::size_t index = central_.size();
  central_.push_back(std::move(*record));
  if (index >= entries_.size()) return;
  const CentralEntry& listed = central_.back();
  StreamedEntry& entry = entries_[index];
  // A record that is not the entry's, at its place, is left to the finish,
  // which sends the archive to the extraction.
  if (entry.written == StreamedEntry::Written::kFile &&
      kindOf(listed.host, listed.attributes) == EntryKind::kRegularFile &&
      listed.host == kMadeOnUnix && listed.name == entry.name) {
    const unsigned short mode = permissionsOf(listed.attributes);
    // Not checked: the finish sets and checks every mode.
    if (mode != entry.mode && folder_.setMode(canonicalEntryPath(entry.name), mode)) {
      entry.mode = mode;
    }
  }
}

bool ZipStreamWriter::closeEntry() noexcept {
  if (!file_) return true;
  return close(file_.release()) == 0;
}

void ZipStreamWriter::stop() noexcept {
  closeEntry();
  state_ = State::kStopped;
  pending_.clear();
  pending_.shrink_to_fit();
  output_.clear();
  output_.shrink_to_fit();
}

void ZipStreamWriter::restart() noexcept {
  closeEntry();
  entries_.clear();
  taken_.clear();
  central_.clear();
  directoryStart_ = 0;
  directoryEnd_ = 0;
  zip64End_.reset();
  zip64EndOffset_ = 0;
  zip64Located_ = false;
  commentLength_ = 0;
  pending_.clear();
  offset_ = 0;
  received_ = 0;
  room_ = 0;
  state_ = State::kLocalHeader;
  // What the stream wrote goes; the folder is made anew.
  try {
    platform_.removeAll(destination_);
    platform_.createDirectories(destination_);
    folder_.reopen();
    if (!folder_.isOpen()) stop();
  } catch (const std::exception&) {
    stop();
  }
}

}  // namespace veltra
