#pragma once

#include <sys/types.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace veltra {

class Platform;

// The downloaded archive's file, created afresh in a directory that other
// users may write to.
//
// What stands at the path is looked at without following links: a regular
// file of our own is a stale download and is removed; anything else (a
// symbolic link, a directory, another user's file) is left untouched and
// refused. The file is then created exclusively, never through a link, with
// mode 0600, so nothing planted at the path is ever written into.
//
// Until keep() is called the file is a download in progress: destroying the
// object removes it, so a failed download leaves no partial or unchecked
// archive behind.
class ArchiveFile : public std::ostream {
 public:
  // Throws "Refusing to replace what is not our own file: " + path,
  // "Failed to delete file: " + path or SystemFailure "Failed to create
  // file: " + path (with the system's reason).
  ArchiveFile(const Platform& platform, const std::string& path);
  // Closes, ignoring failures, and removes the file unless it was kept. Only
  // the file this object created is removed: whatever else may stand at the
  // path by then is left alone.
  ~ArchiveFile() override;

  // Empties the file to start it again, on the same descriptor, so the path
  // is never given up. Throws SystemFailure "Failed to write file: " + path.
  void restart();
  // Writes what is still buffered and closes the file. Throws SystemFailure
  // "Failed to write file: " + path or "Failed to close file: " + path, so a
  // truncated archive is never taken for a complete one.
  void close();
  // The file is complete and checked: it stays when this object goes.
  void keep() { kept_ = true; }
  // Why the latest write of the file failed (an error number); 0 when none
  // did.
  int writeError() const { return buffer_.error(); }

 private:
  // An unseekable output buffer over a file descriptor.
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int descriptor);
    ~Buffer() override;
    // Writes out the buffer; false when the file refused some of it.
    bool flush();
    // Closes the descriptor; false when the buffer or the close failed.
    bool close();
    // Drops what is buffered and empties the file; false when that failed.
    bool truncate();
    int descriptor() const { return descriptor_; }
    // The error number of the latest failure; 0 when none.
    int error() const { return error_; }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    int descriptor_;
    int error_ = 0;
    std::vector<char> space_;
  };

  const Platform& platform_;
  std::string path_;
  Buffer buffer_;
  // What the created file is, to recognise it when it is to be removed.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool kept_ = false;
};

}  // namespace veltra
