#include "ui/font_data.h"

#include <zlib.h>

#include <limits>
#include <memory>
#include <stdexcept>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

FontData::~FontData() {
  clear();
}

void FontData::clear() {
  if (ownsBytes_) delete[] bytes_;
  delete info_;
  bytes_ = nullptr;
  info_ = nullptr;
  ownsBytes_ = false;
}

void FontData::setBytes(unsigned char* bytes, bool ownsBytes) {
  clear();
  bytes_ = bytes;
  ownsBytes_ = ownsBytes;
  info_ = new stbtt_fontinfo();
  if (stbtt_InitFont(info_, bytes_, 0) == 0) {
    // A view that stb_truetype refused must not be used for drawing.
    clear();
    throw std::runtime_error("Failed to initialize font");
  }
}

void FontData::setCompressed(const unsigned char* stream, std::size_t streamLength,
                             std::size_t length) {
  if (streamLength > std::numeric_limits<uLong>::max() ||
      length > std::numeric_limits<uLongf>::max())
    throw std::runtime_error("Decompress failed");
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[length]);
  uLongf inflated = static_cast<uLongf>(length);
  // A stream that inflates to fewer bytes would leave the end of the buffer
  // undefined, so the length must match exactly.
  if (uncompress(buffer.get(), &inflated, stream, static_cast<uLong>(streamLength)) != Z_OK ||
      inflated != length)
    throw std::runtime_error("Decompress failed");
  setBytes(buffer.release(), true);
}
