#include "install/central_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/posix_owners.h"
#include "install/zip_format.h"

namespace veltra {

namespace {

// The end record's comment is at most this long.
constexpr std::size_t kLongestComment = 0xFFFF;
// No archive the installer unpacks has a directory this large; a larger
// claim is not read into memory.
constexpr std::uint64_t kLargestDirectory = 256u << 20;

// Reads exactly `length` bytes at `offset`.
bool readAt(int file, std::uint64_t offset, std::size_t length, unsigned char* into) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t count = pread(file, into + got, length - got, static_cast<off_t>(offset + got));
    if (count <= 0) return false;
    got += static_cast<std::size_t>(count);
  }
  return true;
}

// The zip64 extended information of a central record: the 8-byte values that
// stand for the fields set to all ones, in their fixed order.
bool applyZip64(const unsigned char* extra, std::size_t length, CentralEntry& entry, bool wideSize,
                bool wideCompressed, bool wideOffset) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    const std::uint16_t id = le16(extra + at);
    const std::uint16_t size = le16(extra + at + 2);
    if (at + 4 + size > length) return false;
    if (id == 0x0001) {
      const unsigned char* field = extra + at + 4;
      std::size_t used = 0;
      const auto take = [&](std::uint64_t& value) {
        if (used + 8 > size) return false;
        value = le64(field + used);
        used += 8;
        return true;
      };
      return (!wideSize || take(entry.size)) && (!wideCompressed || take(entry.compressedSize)) &&
             (!wideOffset || take(entry.headerOffset));
    }
    at += 4 + size;
  }
  // A field set to all ones without its zip64 value is not readable.
  return !wideSize && !wideCompressed && !wideOffset;
}

// Where the central directory is, as the end record (or the zip64 end
// record it points to) gives it.
struct DirectoryPlace {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// The central directory's place in the file of `fileSize` bytes, from its
// end record: the last one whose signature stands where a record of its size
// with its comment would end the file. nullopt when there is none, or it
// does not fit the file.
std::optional<DirectoryPlace> placeOfDirectory(int file, std::uint64_t fileSize) {
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndRecordSize + kLongestComment));
  std::vector<unsigned char> tail(tailSize);
  if (!readAt(file, fileSize - tailSize, tailSize, tail.data())) return std::nullopt;
  std::size_t end = tailSize - kEndRecordSize + 1;
  bool found = false;
  while (end-- > 0) {
    if (le32(&tail[end]) == kEndRecordSignature &&
        end + kEndRecordSize + le16(&tail[end + 20]) == tailSize) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  const std::uint64_t endOffset = fileSize - tailSize + end;
  DirectoryPlace place{le16(&tail[end + 10]), le32(&tail[end + 12]), le32(&tail[end + 16])};
  if (place.count == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF) {
    unsigned char locator[kZip64LocatorSize];
    unsigned char record[kZip64EndRecordSize];
    if (endOffset < kZip64LocatorSize ||
        !readAt(file, endOffset - kZip64LocatorSize, kZip64LocatorSize, locator) ||
        le32(locator) != kZip64LocatorSignature ||
        !readAt(file, le64(locator + 8), kZip64EndRecordSize, record) ||
        le32(record) != kZip64EndRecordSignature) {
      return std::nullopt;
    }
    place = {le64(record + 32), le64(record + 40), le64(record + 48)};
  }
  if (place.size > kLargestDirectory || place.offset > fileSize ||
      place.size > fileSize - place.offset || place.count > place.size / kCentralRecordSize) {
    return std::nullopt;
  }
  return place;
}

// The `count` records of `directory`, one after the other; nullopt when one
// is not a central record or does not fit.
std::optional<std::vector<CentralEntry>> entriesOf(const std::vector<unsigned char>& directory,
                                                   std::uint64_t count) {
  std::vector<CentralEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t index = 0; index < count; ++index) {
    if (at + kCentralRecordSize > directory.size() ||
        le32(&directory[at]) != kCentralRecordSignature) {
      return std::nullopt;
    }
    const unsigned char* record = &directory[at];
    const std::size_t nameLength = le16(record + 28);
    const std::size_t extraLength = le16(record + 30);
    const std::size_t commentLength = le16(record + 32);
    if (at + kCentralRecordSize + nameLength + extraLength + commentLength > directory.size()) {
      return std::nullopt;
    }
    CentralEntry entry;
    entry.flags = le16(record + 8);
    entry.method = le16(record + 10);
    entry.crc = le32(record + 16);
    entry.compressedSize = le32(record + 20);
    entry.size = le32(record + 24);
    entry.headerOffset = le32(record + 42);
    entry.host = static_cast<std::uint8_t>(le16(record + 4) >> 8);
    entry.attributes = le32(record + 38);
    entry.name.assign(reinterpret_cast<const char*>(record + kCentralRecordSize), nameLength);
    if (!applyZip64(record + kCentralRecordSize + nameLength, extraLength, entry,
                    entry.size == 0xFFFFFFFF, entry.compressedSize == 0xFFFFFFFF,
                    entry.headerOffset == 0xFFFFFFFF)) {
      return std::nullopt;
    }
    entries.push_back(std::move(entry));
    at += kCentralRecordSize + nameLength + extraLength + commentLength;
  }
  return entries;
}

}  // namespace

std::optional<std::vector<CentralEntry>> readCentralDirectory(const std::string& path) {
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!file || fstat(file.get(), &info) != 0 || info.st_size < static_cast<off_t>(kEndRecordSize)) {
    return std::nullopt;
  }
  const auto place = placeOfDirectory(file.get(), static_cast<std::uint64_t>(info.st_size));
  if (!place) return std::nullopt;
  std::vector<unsigned char> directory(static_cast<std::size_t>(place->size));
  if (!readAt(file.get(), place->offset, directory.size(), directory.data())) {
    return std::nullopt;
  }
  return entriesOf(directory, place->count);
}

}  // namespace veltra
