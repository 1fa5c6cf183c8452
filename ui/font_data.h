#pragma once

#include <stb_truetype.h>

#include <cstddef>
#include <memory>
#include <variant>

namespace veltra {

// A complete font file in memory and stb_truetype's view of it. stb_truetype
// reads the file in place, so the bytes live as long as the view.
class FontData {
 public:
  FontData() = default;
  // Atlases keep a pointer to the holder, so it stays where it was made.
  FontData(const FontData&) = delete;
  FontData& operator=(const FontData&) = delete;

  // Replaces the contents with the font file at `bytes` (a single font at
  // offset 0), borrowed: they must outlive the holder. Throws "Failed to
  // initialize font" when stb_truetype rejects the file; the holder is then
  // empty.
  void setBytes(const unsigned char* bytes);
  // The same with bytes that the holder takes over; they are freed with it,
  // or at once when this call fails.
  void setBytes(std::unique_ptr<unsigned char[]> bytes);
  // Inflates the zlib stream into a buffer of exactly `length` bytes and takes
  // that as the font file. Throws "Decompress failed" when the stream is
  // damaged or does not inflate to exactly `length` bytes; the contents are
  // then unchanged.
  void setCompressed(const unsigned char* stream, std::size_t streamLength, std::size_t length);

  // Null while the holder is empty.
  stbtt_fontinfo* info() const { return font_ ? &font_->info : nullptr; }
  const unsigned char* bytes() const { return font_ ? font_->data() : nullptr; }

 private:
  // The font file's bytes, the caller's or the holder's own.
  using Bytes = std::variant<const unsigned char*, std::unique_ptr<unsigned char[]>>;

  // The bytes together with the view that stb_truetype accepted over them.
  struct Font {
    const unsigned char* data() const;

    Bytes bytes;
    stbtt_fontinfo info{};
  };

  void take(Bytes bytes);

  std::unique_ptr<Font> font_;
};

}  // namespace veltra
