#include "install/streaming_unpacker.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "install/platform.h"
#include "install/write_back_thread.h"
#include "install/zip_entry_kind.h"
#include "install/zip_entry_names.h"
#include "install/zip_format.h"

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

StreamingUnpacker::StreamingUnpacker(const Platform& platform, std::string destination,
                                     const std::atomic<bool>* quit, WriteBackThread* writeBack)
    : platform_(platform),
      destination_(std::move(destination)),
      quit_(quit),
      writeBack_(writeBack) {}

StreamingUnpacker::~StreamingUnpacker() {
  closeEntry();
  if (inflaterReady_) inflateEnd(&inflater_);
}

void StreamingUnpacker::feed(const char* data, std::size_t length) noexcept {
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
        case State::kDone:
        case State::kStopped:
          break;
      }
    }
  } catch (...) {
    // Unfollowable, or a failure of the file system: the whole archive is
    // extracted at the end instead, which reports a failure as it is.
    stop();
  }
}

StreamingUnpacker::State StreamingUnpacker::readLocalHeader(const char*& data,
                                                            std::size_t& length) {
  if (!gather(data, length, 4)) return State::kLocalHeader;
  // The central directory, or the end record of an empty archive, follows
  // the last entry: the stream has all it can follow.
  const std::uint32_t signature = le32(pending_.data());
  if (signature == kCentralRecordSignature) return State::kCentralRecords;
  if (signature == kEndRecordSignature) return State::kDone;
  if (!gather(data, length, kLocalHeaderSize)) return State::kLocalHeader;
  takeLocalHeader();
  return State::kNameAndExtra;
}

StreamingUnpacker::State StreamingUnpacker::readNameAndExtra(const char*& data,
                                                             std::size_t& length) {
  if (!gather(data, length, kLocalHeaderSize + nameLength_ + extraLength_)) {
    return State::kNameAndExtra;
  }
  return startEntry();
}

StreamingUnpacker::State StreamingUnpacker::readEntryData(const char*& data, std::size_t& length) {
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
    if (quit_ != nullptr && *quit_) throw Unfollowable{};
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

StreamingUnpacker::State StreamingUnpacker::readDataDescriptor(const char*& data,
                                                               std::size_t& length) {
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

StreamingUnpacker::State StreamingUnpacker::readCentralRecord(const char*& data,
                                                              std::size_t& length) {
  // Records follow one another up to the directory's end records.
  if (!gather(data, length, kCentralRecordSize)) return State::kCentralRecords;
  if (le32(pending_.data()) != kCentralRecordSignature) {
    pending_.clear();
    return State::kDone;
  }
  const unsigned char* record = pending_.data();
  if (!gather(data, length,
              kCentralRecordSize + le16(record + 28) + le16(record + 30) + le16(record + 32))) {
    return State::kCentralRecords;
  }
  applyCentralRecord();
  return State::kCentralRecords;
}

bool StreamingUnpacker::gather(const char*& data, std::size_t& length, std::size_t wanted) {
  if (pending_.size() < wanted) {
    const std::size_t taken = std::min(wanted - pending_.size(), length);
    pending_.insert(pending_.end(), data, data + taken);
    data += taken;
    length -= taken;
    offset_ += taken;
  }
  return pending_.size() >= wanted;
}

void StreamingUnpacker::takeLocalHeader() {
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

StreamingUnpacker::State StreamingUnpacker::startEntry() {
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

void StreamingUnpacker::readZip64Sizes(const unsigned char* extra) {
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

void StreamingUnpacker::makeEntry() {
  const std::string path = destination_ + platform_.pathSeparator() + entry_.name;
  const bool directory = !entry_.name.empty() && entry_.name.back() == '/';
  // No path it writes can pass through a link: the destination is a fresh
  // folder that only this stream writes, and the stream makes no links. So
  // a file is opened without looking at its folders first, and never
  // through a link at its own name (O_NOFOLLOW); one already there from an
  // earlier entry of the same name is written over, and the central
  // directory, which lists a name only once, then sends the archive to the
  // extraction.
  if (isUnsafeEntryName(entry_.name)) {
    entry_.written = StreamedEntry::Written::kSkipped;
    return;
  }
  if (directory) {
    platform_.createDirectories(path);
    entry_.written = StreamedEntry::Written::kDirectory;
    return;
  }
  // Entries come folder by folder: the last folder made is most often the
  // next one's too.
  const std::string folder = path.substr(0, path.find_last_of("/\\"));
  if (folder != lastFolder_) {
    platform_.createDirectories(folder);
    lastFolder_ = folder;
  }
  file_.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file_) throw Unfollowable{};
  // Every new file gets the same mode (0666 less the umask).
  struct stat info;
  if (fileMode_ == 0 && fstat(file_.get(), &info) == 0) {
    fileMode_ = static_cast<unsigned short>(info.st_mode & 0777);
  }
  entry_.mode = fileMode_;
  entry_.written = StreamedEntry::Written::kFile;
}

void StreamingUnpacker::writeOut(const unsigned char* data, std::size_t length) {
  if (length == 0) return;
  entry_.crc = static_cast<std::uint32_t>(crc32(entry_.crc, data, static_cast<uInt>(length)));
  entry_.size += length;
  // Never more than the header declares, whatever the data inflates to.
  if (!sizesAfterData_ && entry_.size > headerSize_) throw Unfollowable{};
  if (entry_.written != StreamedEntry::Written::kFile) return;
  while (length > 0) {
    const ssize_t count = write(file_.get(), data, length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw Unfollowable{};
    data += count;
    length -= static_cast<std::size_t>(count);
  }
}

StreamingUnpacker::State StreamingUnpacker::endData() {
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

StreamingUnpacker::State StreamingUnpacker::endEntry(std::uint32_t crc,
                                                     std::uint64_t compressedSize,
                                                     std::uint64_t size) {
  // What was written must be what the archive says it holds.
  if (entry_.crc != crc || entry_.compressedSize != compressedSize || entry_.size != size) {
    throw Unfollowable{};
  }
  entries_.push_back(std::move(entry_));
  pending_.clear();
  return State::kLocalHeader;
}

void StreamingUnpacker::applyCentralRecord() {
  const unsigned char* record = pending_.data();
  const std::size_t index = centralRecords_++;
  if (index < entries_.size()) {
    StreamedEntry& entry = entries_[index];
    const std::uint8_t host = static_cast<std::uint8_t>(le16(record + 4) >> 8);
    const std::uint32_t attributes = le32(record + 38);
    const std::size_t nameLength = le16(record + 28);
    // A record that is not the entry's, at its place, is left to the
    // finish, which sends the archive to the extraction.
    if (entry.written == StreamedEntry::Written::kFile &&
        kindOf(host, attributes) == EntryKind::RegularFile && host == kMadeOnUnix &&
        entry.name.compare(0, std::string::npos,
                           reinterpret_cast<const char*>(record) + kCentralRecordSize,
                           nameLength) == 0) {
      const unsigned short mode = permissionsOf(attributes);
      // The stream made the file, so the name leads to it and not through
      // or to a link. Not checked: the finish sets and checks every mode.
      const std::string path = destination_ + platform_.pathSeparator() + entry.name;
      if (mode != entry.mode && chmod(path.c_str(), mode) == 0) entry.mode = mode;
    }
  }
  pending_.clear();
}

bool StreamingUnpacker::closeEntry() noexcept {
  if (!file_) return true;
  return close(file_.release()) == 0;
}

void StreamingUnpacker::stop() noexcept {
  closeEntry();
  state_ = State::kStopped;
  pending_.clear();
  pending_.shrink_to_fit();
  output_.clear();
  output_.shrink_to_fit();
}

void StreamingUnpacker::restart() noexcept {
  closeEntry();
  lastFolder_.clear();
  entries_.clear();
  centralRecords_ = 0;
  pending_.clear();
  offset_ = 0;
  state_ = State::kLocalHeader;
  // What the stream wrote goes; the folder itself stays.
  try {
    platform_.removeAll(destination_);
    platform_.createDirectories(destination_);
  } catch (const std::exception&) {
    stop();
  }
}

}  // namespace veltra
