#pragma once

#include <SDL.h>
#include <stb_truetype.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/sdl_owners.h"

namespace veltra {

class FontData;

// The glyphs of one pixel size: one square texture (white, alpha = coverage)
// holding every code point of a range, and where each glyph lies in it.
class FontAtlas {
 public:
  // Rasterises `count` code points from `first` at `pixelSize` (ascender to
  // descender) with 8 x 8 oversampling into the smallest power-of-two square
  // from 32 that holds them, and uploads it. Characters outside the range are
  // drawn as `fallback`. `data` is kept, not owned, for kerning. Throws "Font
  // size too big", "Failed to create font atlas: ", "Failed to set font atlas
  // blend mode: " or "Failed to update font atlas: " + the SDL error, or an
  // allocation failure; the atlas is then empty.
  void build(SDL_Renderer* renderer, FontData* data, std::int32_t first, std::int32_t count,
             std::int32_t fallback, float pixelSize);
  // build() in two steps. rasterize() does the costly part without a
  // renderer, so it may run on another thread while the window is made; it
  // throws like build() without the SDL texture failures. upload() then
  // makes the texture (once; later calls do nothing) and throws those; its
  // content follows, a band of rows at a time: the first draw() uploads
  // what its glyphs need, each later one that and a few more bands, until
  // the square is whole.
  void rasterize(FontData* data, std::int32_t first, std::int32_t count, std::int32_t fallback,
                 float pixelSize);
  void upload(SDL_Renderer* renderer);
  // Draws `text` up to its terminating 0 with the pen starting at (x, y), y on
  // the baseline, in logical coordinates. `colour` is 0xAABBGGRR. Throws
  // "Failed to set font atlas color: ", "Failed to set font atlas alpha: ",
  // "Failed to update font atlas: " or "Failed to copy font character: " +
  // the SDL error; characters copied before a failure stay drawn.
  void draw(SDL_Renderer* renderer, std::uint32_t colour, const char32_t* text, float x, float y);
  // Frees the glyph records and the texture, as the destructor does. Never
  // throws.
  void destroy();

  SDL_Texture* texture() const { return texture_.get(); }
  float scale() const { return scale_; }
  // The record of a code point as drawn, that is after the fallback mapping.
  const stbtt_packedchar& glyph(char32_t codePoint) const;

 private:
  std::int32_t map(char32_t codePoint) const;
  // Puts the coverage of the rows top to bottom (inclusive, clamped to the
  // square) into the texture, a whole band at a time, unless it is there.
  void uploadRows(int top, int bottom);

  // Declared first, so destroyed last: the glyph records go before it.
  SdlTexture texture_;
  // The rasterised square's coverage, a byte a pixel, until all of it is
  // uploaded; which bands of rows are, and how many are not yet.
  std::unique_ptr<unsigned char[]> coverage_;
  std::vector<bool> bandsUploaded_;
  std::size_t bandsLeft_ = 0;
  bool drawnBefore_ = false;
  int side_ = 0;
  FontData* data_ = nullptr;
  std::vector<stbtt_packedchar> glyphs_;
  std::int32_t fallback_ = 0;
  std::int32_t first_ = 0;
  std::int32_t count_ = 0;
  float scale_ = 0;
};

}  // namespace veltra
