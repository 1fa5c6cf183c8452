#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace veltra {

// One entry as the archive's central directory lists it: what a streamed
// unpacking is held against, beside what libzip reads.
struct CentralEntry {
  std::string name;
  std::uint64_t headerOffset = 0;  // of its local header, from the file's start
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint8_t host = 0;         // the system that made it (libzip's opsys)
  std::uint32_t attributes = 0;  // its external attributes
};

// The length of the central record at `record`, whose fixed part
// (kCentralRecordSize bytes) is there: the fixed part, its name, extra field
// and comment.
std::size_t centralRecordLength(const unsigned char* record);

// The entry that the whole central record at `record` lists (zip64 sizes
// and offset included). nullopt when the record is not one, or a field set
// to all ones lacks its zip64 value.
std::optional<CentralEntry> parseCentralRecord(const unsigned char* record);

}  // namespace veltra
