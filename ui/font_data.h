#pragma once

#include <cstddef>

#include "ui/truetype.h"

// A complete font file in memory and stb_truetype's view of it. stb_truetype
// reads the file in place, so the bytes live as long as the view.
class FontData {
 public:
  FontData() = default;
  ~FontData();
  FontData(const FontData&) = delete;
  FontData& operator=(const FontData&) = delete;

  // Replaces the contents with the font file at `bytes` (a single font at
  // offset 0). With `ownsBytes` the holder frees them with delete[], also when
  // this call fails. Throws "Failed to initialize font" when stb_truetype
  // rejects the file; the holder is then empty.
  void setBytes(unsigned char* bytes, bool ownsBytes);
  // Inflates the zlib stream into a buffer of exactly `length` bytes and takes
  // that as the font file. Throws "Decompress failed" when the stream is
  // damaged or does not inflate to exactly `length` bytes; the contents are
  // then unchanged.
  void setCompressed(const unsigned char* stream, std::size_t streamLength, std::size_t length);

  // Null while the holder is empty.
  stbtt_fontinfo* info() const { return info_; }
  const unsigned char* bytes() const { return bytes_; }

 private:
  void clear();

  stbtt_fontinfo* info_ = nullptr;
  bool ownsBytes_ = false;
  unsigned char* bytes_ = nullptr;
};
