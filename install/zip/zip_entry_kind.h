#pragma once

#include <cstddef>
#include <cstdint>

namespace veltra {

// What an archive's entry is, from the system that made it and the external
// attributes its central record gives, as the extraction and the streamed
// unpacking both read them.

// The systems whose attributes say more than "a file" (libzip's
// ZIP_OPSYS_DOS and ZIP_OPSYS_UNIX).
constexpr std::uint8_t kMadeOnDos = 0;
constexpr std::uint8_t kMadeOnUnix = 3;

enum class EntryKind { kDirectory, kSymbolicLink, kRegularFile };

// The directory test comes first: an entry that matches both is one.
constexpr EntryKind kindOf(std::uint8_t host, std::uint32_t attributes) {
  if (host == kMadeOnUnix) {
    if (attributes & 0x40000000u) return EntryKind::kDirectory;
    if ((attributes & 0xA0000000u) == 0xA0000000u) return EntryKind::kSymbolicLink;
  } else if (host == kMadeOnDos) {
    if (attributes & 0x10u) return EntryKind::kDirectory;
    if (attributes & 0x400u) return EntryKind::kSymbolicLink;
  }
  return EntryKind::kRegularFile;
}

// The longest target a link entry may give: a C string that must fit a path
// buffer of 4096 bytes, terminator included.
constexpr std::size_t kMaxLinkTarget = 4095;

// The most an installed file or folder may allow: another account may read
// and run what is installed, never change it (a code signature seals the
// bytes, not the modes), and nothing runs with another's rights.
constexpr unsigned short kMostPermissions = 0755;

// The permission bits of a Unix entry as they are installed: the owner's
// bits and the execute bits as the archive gives them, never the group's
// or others' right to write (as a umask of 022 would), nor the set-id and
// sticky bits.
constexpr unsigned short permissionsOf(std::uint32_t attributes) {
  return static_cast<unsigned short>((attributes >> 16) & kMostPermissions);
}

}  // namespace veltra
