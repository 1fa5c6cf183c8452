/*
 * Decodes the records that end a zip archive, reading little-endian fields at fixed offsets. A
 * zip64 end record is parsed first, and its result is handed to parseEndRecord to complete and
 * cross-check the ordinary one. None of the parsers is told how many bytes follow, so the caller
 * must have the whole record in memory; centralRecordLength gives that length for a central record
 * from its fixed part.
 */
#include "install/zip/central_directory.h"

#include "install/zip/zip_format.h"

namespace veltra {

namespace {

// The zip64 extended information of a central record: the 8-byte values that
// stand for the fields set to all ones, in their fixed order.
bool applyZip64(const unsigned char* extra, std::size_t length, CentralEntry& entry, bool wideSize,
                bool wideCompressed, bool wideOffset) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    const std::uint16_t id = le16(extra + at);
    const std::uint16_t size = le16(extra + at + 2);
    // A block that claims more than the extra field holds makes the record unreadable: with length
    // 12, a first block of size 16 would need 20 bytes.
    if (at + 4 + size > length) return false;
    if (id == 0x0001) {
      const unsigned char* field = extra + at + 4;
      std::size_t used = 0;
      // Only the values asked for are present, packed without gaps: if just the offset is wide it
      // sits at byte 0, but after a wide size it sits at byte 8 and the block needs 16 bytes.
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

}  // namespace

std::size_t centralRecordLength(const unsigned char* record) {
  return kCentralRecordSize + le16(record + 28) + le16(record + 30) + le16(record + 32);
}

std::optional<CentralEntry> parseCentralRecord(const unsigned char* record) {
  if (le32(record) != kCentralRecordSignature) return std::nullopt;
  const std::size_t nameLength = le16(record + 28);
  const std::size_t extraLength = le16(record + 30);
  CentralEntry entry;
  entry.flags = le16(record + 8);
  entry.method = le16(record + 10);
  entry.crc = le32(record + 16);
  entry.compressedSize = le32(record + 20);
  entry.size = le32(record + 24);
  entry.headerOffset = le32(record + 42);
  // The high byte names the system, the low byte a version: 0x031E gives 3.
  entry.host = static_cast<std::uint8_t>(le16(record + 4) >> 8);
  entry.attributes = le32(record + 38);
  entry.name.assign(reinterpret_cast<const char*>(record + kCentralRecordSize), nameLength);
  if (!applyZip64(record + kCentralRecordSize + nameLength, extraLength, entry,
                  entry.size == 0xFFFFFFFF, entry.compressedSize == 0xFFFFFFFF,
                  entry.headerOffset == 0xFFFFFFFF)) {
    return std::nullopt;
  }
  return entry;
}

std::optional<DirectoryPlace> parseZip64EndRecord(const unsigned char* record) {
  if (le32(record) != kZip64EndRecordSignature) return std::nullopt;
  const std::uint64_t onDisk = le64(record + 24);
  DirectoryPlace place;
  place.count = le64(record + 32);
  place.size = le64(record + 40);
  place.offset = le64(record + 48);
  if (le32(record + 16) != 0 || le32(record + 20) != 0 || onDisk != place.count) {
    return std::nullopt;
  }
  return place;
}

std::optional<DirectoryPlace> parseEndRecord(const unsigned char* record,
                                             const std::optional<DirectoryPlace>& wide) {
  if (le32(record) != kEndRecordSignature) return std::nullopt;
  bool agrees = true;
  // A field set to all ones stands for its zip64 value, where there is one.
  const auto field = [&](std::uint64_t value, std::uint64_t allOnes, std::uint64_t wideValue) {
    if (!wide) return value;
    if (value != allOnes && value != wideValue) agrees = false;
    return wideValue;
  };
  // The disk numbers have no counterpart in DirectoryPlace; parseZip64EndRecord accepted only disk
  // 0, so 0 is their wide value.
  const std::uint64_t disk = field(le16(record + 4), 0xFFFF, 0);
  const std::uint64_t directoryDisk = field(le16(record + 6), 0xFFFF, 0);
  const std::uint64_t onDisk = field(le16(record + 8), 0xFFFF, wide ? wide->count : 0);
  DirectoryPlace place;
  place.count = field(le16(record + 10), 0xFFFF, wide ? wide->count : 0);
  place.size = field(le32(record + 12), 0xFFFFFFFF, wide ? wide->size : 0);
  place.offset = field(le32(record + 16), 0xFFFFFFFF, wide ? wide->offset : 0);
  if (!agrees || disk != 0 || directoryDisk != 0 || onDisk != place.count) return std::nullopt;
  return place;
}

}  // namespace veltra
