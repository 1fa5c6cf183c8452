#include "service/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/failure.h"
#include "base/system_failure.h"
#include "install/platform.h"

namespace veltra {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

// Clears the way for a fresh file at `path` and creates it; returns its
// descriptor.
int createExclusively(const Platform& platform, const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    // In a shared directory only a regular file we own can be a download of
    // ours; removing (not truncating) it also cuts any hard link planted in
    // its place.
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
      throw Failure("Refusing to replace what is not our own file: " + path);
    }
    if (platform.removeFile(path) != 0) throw Failure("Failed to delete file: " + path);
  } else if (const int error = errno; error != ENOENT) {
    failWithReason("Failed to create file: " + path, error);
  }
  const int descriptor =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor < 0) {
    const int error = errno;
    failWithReason("Failed to create file: " + path, error);
  }
  return descriptor;
}

}  // namespace

ArchiveFile::Buffer::Buffer(int descriptor) : descriptor_(descriptor), space_(kBufferSize) {
  setp(space_.data(), space_.data() + space_.size());
}

ArchiveFile::Buffer::~Buffer() {
  close();
}

bool ArchiveFile::Buffer::flush() {
  const char* next = pbase();
  while (next < pptr()) {
    const ssize_t written = ::write(descriptor_, next, static_cast<size_t>(pptr() - next));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing of a non-empty piece is a full disk.
      error_ = written < 0 ? errno : ENOSPC;
      // Keep what was not written out of the buffer, so it is not tried again.
      setp(space_.data(), space_.data() + space_.size());
      return false;
    }
    next += written;
  }
  setp(space_.data(), space_.data() + space_.size());
  return true;
}

bool ArchiveFile::Buffer::truncate() {
  setp(space_.data(), space_.data() + space_.size());
  if (descriptor_ < 0) return false;
  while (ftruncate(descriptor_, 0) != 0) {
    if (errno != EINTR) {
      error_ = errno;
      return false;
    }
  }
  if (lseek(descriptor_, 0, SEEK_SET) == 0) return true;
  error_ = errno;
  return false;
}

bool ArchiveFile::Buffer::close() {
  if (descriptor_ < 0) return true;
  const bool flushed = flush();
  // The descriptor is gone after close(2) even when it reports a failure.
  const bool closed = ::close(descriptor_) == 0;
  if (!closed && flushed) error_ = errno;
  descriptor_ = -1;
  return flushed && closed;
}

ArchiveFile::Buffer::int_type ArchiveFile::Buffer::overflow(int_type c) {
  if (descriptor_ < 0 || !flush()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int ArchiveFile::Buffer::sync() {
  return descriptor_ >= 0 && flush() ? 0 : -1;
}

ArchiveFile::ArchiveFile(const Platform& platform, const std::string& path)
    : std::ostream(nullptr),
      platform_(platform),
      path_(path),
      buffer_(createExclusively(platform, path)) {
  rdbuf(&buffer_);
  struct stat info;
  if (fstat(buffer_.descriptor(), &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
}

ArchiveFile::~ArchiveFile() {
  // Not reported: the download has already failed, or close() did this.
  buffer_.close();
  if (kept_) return;
  struct stat info;
  if (lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
    // Not reported either: the download's own failure is what matters.
    platform_.removeFile(path_);
  }
}

void ArchiveFile::restart() {
  clear();
  if (!buffer_.truncate()) failWithReason("Failed to write file: " + path_, buffer_.error());
}

void ArchiveFile::close() {
  if (!buffer_.flush()) {
    const int error = buffer_.error();
    buffer_.close();
    failWithReason("Failed to write file: " + path_, error);
  }
  if (!buffer_.close()) failWithReason("Failed to close file: " + path_, buffer_.error());
}

}  // namespace veltra
