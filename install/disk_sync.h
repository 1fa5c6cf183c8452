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

}  // namespace veltra
