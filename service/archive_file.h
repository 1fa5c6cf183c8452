#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

class Platform;

// The downloaded archive's file, created afresh in a directory that other
// users may write to.
//
// What stands at the path is looked at without following links: a regular
// file of our own is a stale download and is removed; anything else (a
// symbolic link, a directory, another user's file) is left untouched and
// refused. The file is then created exclusively, never through a link, with
// mode 0600, so nothing planted at the path is ever written into.
class ArchiveFile : public std::ostream {
 public:
  // Throws "Refusing to replace what is not our own file: " + path,
  // "Failed to delete file: " + path or "Failed to create file: " + path.
  ArchiveFile(const Platform& platform, const std::string& path);
  // Writes what is still buffered and closes, ignoring failures: after a
  // failed download the bytes received so far stay in the file.
  ~ArchiveFile() override;

  // Writes what is still buffered and closes the file. Throws
  // "Failed to write file: " + path or "Failed to close file: " + path, so a
  // truncated archive is never taken for a complete one.
  void close();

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

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    int descriptor_;
    std::vector<char> space_;
  };

  std::string path_;
  Buffer buffer_;
};
