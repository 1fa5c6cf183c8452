#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltra {

// One entry as the archive's central directory lists it: what a streamed
// unpacking is compared against, beside what libzip reads.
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

// The entries of the central directory of the zip file at `path`, in their
// order (zip64 included), with the offset of each one's local header. Only
// the records are read, no data; libzip stays the judge of everything else.
// nullopt when the file holds no central directory that can be read whole:
// the caller then trusts libzip alone.
std::optional<std::vector<CentralEntry>> readCentralDirectory(const std::string& path);

}  // namespace veltra
