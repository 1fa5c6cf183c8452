#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltra {

// Archive builders for extraction tests. Every archive is made by a real
// tool: Info-ZIP's zip, bsdtar, or Python's zipfile for entries no archiver
// would write (chosen attributes, hostile names, damaged data). Each throws
// std::runtime_error with the tool's output when the tool fails.

// Runs Info-ZIP zip inside `directory`, recursing into `names`. `options`
// go before the archive name, e.g. {"--symlinks"} or {"-P", "secret"}.
void zipWithInfoZip(const std::string& archive, const std::string& directory,
                    const std::vector<std::string>& names,
                    const std::vector<std::string>& options = {});

// bsdtar --format zip over `names` inside `directory` (links kept as links).
void zipWithBsdtar(const std::string& archive, const std::string& directory,
                   const std::vector<std::string>& names);

// One entry written by Python's zipfile exactly as given.
struct CraftedEntry {
  std::string name;
  std::string data;
  unsigned host = 3;             // host system code: 3 Unix, 0 MS-DOS
  std::uint32_t attributes = 0;  // external attributes
  bool deflated = false;         // deflate instead of store
  long long corruptAt = -1;      // flips this byte of the stored (compressed) data
  long long declaredSize = -1;   // rewrites the uncompressed size in both headers
  long long declaredCrc = -1;    // rewrites the CRC-32 in both headers
  int method = -1;               // rewrites the compression method in both headers
  // Gives the central record zip64 sizes: both 32-bit sizes become 0xFFFFFFFF
  // and a zip64 field holds this uncompressed size and the real compressed one.
  long long zip64Size = -1;
};

void writeCraftedZip(const std::string& archive, const std::vector<CraftedEntry>& entries);

// External attributes of a Unix entry with the given st_mode.
constexpr std::uint32_t unixAttributes(std::uint32_t mode) {
  return mode << 16;
}

}  // namespace veltra
