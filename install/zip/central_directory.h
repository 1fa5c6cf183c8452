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

// Where an archive's end records say its central directory lies.
struct DirectoryPlace {
  std::uint64_t count = 0;   // its records
  std::uint64_t size = 0;    // its bytes
  std::uint64_t offset = 0;  // of its first record, from the file's start
};

// The zip64 end record at `record`, whole (12 bytes and the size its field
// gives, at least kZip64EndRecordSize in all). nullopt when it is not one,
// names a disk other than the first, or gives two record counts that
// differ.
std::optional<DirectoryPlace> parseZip64EndRecord(const unsigned char* record);

// The end record at `record` (kEndRecordSize bytes, without its comment).
// Where `wide` (the zip64 end record's reading) is given, a field set to
// all ones takes its value there, and any other field must equal it.
// nullopt when it is not one, names a disk other than the first, gives two
// record counts that differ, or disagrees with `wide`.
std::optional<DirectoryPlace> parseEndRecord(const unsigned char* record,
                                             const std::optional<DirectoryPlace>& wide);

// The length of the central record at `record`, whose fixed part
// (kCentralRecordSize bytes) is there: the fixed part, its name, extra field
// and comment.
std::size_t centralRecordLength(const unsigned char* record);

// The entry that the whole central record at `record` lists (zip64 sizes
// and offset included). nullopt when the record is not one, or a field set
// to all ones lacks its zip64 value.
std::optional<CentralEntry> parseCentralRecord(const unsigned char* record);

}  // namespace veltra
