#pragma once

#include <string>

namespace veltra {

// Puts what was written on the disk itself, so that it survives a power cut:
// the cheapest call of each system that does. False when the system refused,
// with errno set.

// The file or directory open at `descriptor`: its data, and for a directory
// its entries (a rename into it, say).
bool flushToDisk(int descriptor);
// Everything written below the directory `path`: files, links, folders and
// the entries naming them.
bool flushTreeToDisk(const std::string& path);
// Lets the disk start on the file open at `descriptor` without waiting for
// it, so that a later flush finds less to write. A hint: nothing is
// promised, and failures are ignored.
void startWritingToDisk(int descriptor) noexcept;
// Puts on the disk whatever the file system that holds the directory `path`
// was given before now, by any program, so that a later flushTreeToDisk
// there waits only for what is written after. Waits for the disk; failures
// are ignored.
void flushEarlierWrites(const std::string& path) noexcept;

}  // namespace veltra
