#pragma once

#include <zip.h>

#include <memory>
#include <string>

namespace veltra {

// Owners of libzip's handles, shared by the extraction and the streamed
// unpacking's second reading of the archive.

struct ArchiveCloser {
  // A read-only archive has nothing to write back; should closing fail
  // anyway, the handle is still freed.
  void operator()(zip_t* archive) const {
    if (zip_close(archive) != 0) zip_discard(archive);
  }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

// libzip's text for one of its error codes.
inline std::string zipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Opens `path` read-only; throws "Failed to open zip file: " + libzip's
// reason.
ArchiveHandle openArchive(const std::string& path);
// Closes the archive; a failure throws "Failed to close zip archive: " +
// libzip's reason when `strict`, and is passed over otherwise.
void closeArchive(ArchiveHandle archive, bool strict);

}  // namespace veltra
