#pragma once

#include <cstddef>
#include <string>

namespace veltra {

// Where an archive's bytes go as they arrive, in order from its first byte,
// so that it is unpacked while it downloads: the download writes into it
// directly (ReleaseUnpacking is one). Called on the download's thread.
class ArchiveStream {
 public:
  // The archive's next bytes. Never throws: a stream that cannot take them
  // gives up on its own, and the archive is unpacked whole at the end.
  virtual void append(const char* data, std::size_t length) noexcept = 0;
  // The archive starts again from its first byte.
  virtual void startAgain() noexcept = 0;
  // The folder the release is unpacked into, whose volume must have room
  // for it too.
  virtual const std::string& folder() const noexcept = 0;

 protected:
  ~ArchiveStream() = default;
};

}  // namespace veltra
