#include "ui/font_data.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>
#include <utility>

#include "base/failure.h"

namespace veltra {

const unsigned char* FontData::Font::data() const {
  if (const auto* borrowed = std::get_if<const unsigned char*>(&bytes)) return *borrowed;
  return std::get<std::unique_ptr<unsigned char[]>>(bytes).get();
}

void FontData::setBytes(const unsigned char* bytes) {
  take(bytes);
}

void FontData::setBytes(std::unique_ptr<unsigned char[]> bytes) {
  take(std::move(bytes));
}

void FontData::take(Bytes bytes) {
  font_.reset();
  auto font = std::make_unique<Font>();
  font->bytes = std::move(bytes);
  // A view that stb_truetype refused must not be used for drawing: it goes
  // here, with the bytes if they are the holder's.
  if (stbtt_InitFont(&font->info, font->data(), 0) == 0) throw Failure("Failed to initialize font");
  font_ = std::move(font);
}

void FontData::setCompressed(const unsigned char* stream, std::size_t streamLength,
                             std::size_t length) {
  if (streamLength > std::numeric_limits<uLong>::max() ||
      length > std::numeric_limits<uLongf>::max())
    throw Failure("Decompress failed");
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[length]);
  uLongf inflated = static_cast<uLongf>(length);
  // A stream that inflates to fewer bytes would leave the end of the buffer
  // undefined, so the length must match exactly.
  if (uncompress(buffer.get(), &inflated, stream, static_cast<uLong>(streamLength)) != Z_OK ||
      inflated != length)
    throw Failure("Decompress failed");
  setBytes(std::move(buffer));
}

}  // namespace veltra
