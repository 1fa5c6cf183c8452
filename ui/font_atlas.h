#pragma once

#include <SDL.h>
#include <stb_truetype.h>

#include <cstdint>
#include <vector>

#include "ui/sdl_owners.h"

namespace veltra {

class FontData;

// The glyphs of one pixel size: one square texture (white, alpha = coverage)
// with a cell for every code point of a range, and where each glyph lies in
// it. The cells are laid out as stb_truetype's packer lays them out, and each
// glyph is rasterised into its cell the first time it is drawn, with exactly
// the pixels that packer's whole-square rasterisation gives it: a frame waits
// only for the glyphs it shows, and glyphs no text needs cost nothing.
class FontAtlas {
 public:
  // Lays out `count` code points from `first` at `pixelSize` (ascender to
  // descender) with 8 x 8 oversampling in the smallest power-of-two square
  // from 32 that holds them, and records every glyph's metrics; rasterises
  // none. Needs no renderer, so it may run on another thread while the window
  // is made. Characters outside the range are drawn as `fallback`. `data` is
  // kept, not owned, for kerning and rasterising. Throws "Font size too big",
  // "Fallback character outside the font range" or std::bad_alloc; the
  // atlas is then empty.
  void layOut(FontData* data, std::int32_t first, std::int32_t count, std::int32_t fallback,
              float pixelSize);
  // Makes the square's texture, once; later calls do nothing. Throws "Failed
  // to create font atlas: " or "Failed to set font atlas blend mode: " + the
  // SDL error; the atlas is then empty.
  void createTexture(SDL_Renderer* renderer);
  // Draws `text` up to its terminating 0 with the pen starting at (x, y), y on
  // the baseline, in logical coordinates, rasterising the glyphs it meets for
  // the first time. `colour` is 0xAABBGGRR. Throws "Failed to set font atlas
  // color: ", "Failed to set font atlas alpha: ", "Failed to update font
  // atlas: " or "Failed to copy font character: " + the SDL error, or an
  // allocation failure; characters copied before a failure stay drawn.
  void draw(SDL_Renderer* renderer, std::uint32_t colour, const char32_t* text, float x, float y);
  // Frees the glyph records and the texture, as the destructor does. Never
  // throws.
  void destroy();

  SDL_Texture* texture() const { return texture_.get(); }
  float scale() const { return scale_; }
  // The record of a code point as drawn, that is after the fallback mapping.
  const stbtt_packedchar& glyph(char32_t codePoint) const;

 private:
  // A glyph's place in the square: its cell (the padding on the left and
  // top, then the bitmap), the font's glyph index, and the glyph whose
  // bitmap it shows (its own, or for a code point the font lacks, that of
  // the first such code point).
  struct Cell {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int fontGlyph = 0;
    std::int32_t shape = 0;
  };

  // The cells of `count` code points from `first`, measured, not placed.
  static std::vector<Cell> measure(const stbtt_fontinfo* info, std::int32_t first,
                                   std::size_t count, float oversampledScale);
  // Places the cells in rows in a square of `side`; false when they do not
  // all fit.
  static bool placeInRows(std::vector<Cell>& cells, int side);
  // The record of the glyph in its placed cell.
  static stbtt_packedchar recordOf(const stbtt_fontinfo* info, const Cell& cell, float scale);
  std::int32_t map(char32_t codePoint) const;
  // Rasterises the glyph of `index` (counted from the first code point) into
  // its cell and puts the cell into the texture, unless it is there already.
  void place(std::int32_t index);

  // Declared first, so destroyed last: the glyph records go before it.
  SdlTexture texture_;
  int side_ = 0;
  FontData* data_ = nullptr;
  std::vector<stbtt_packedchar> glyphs_;
  std::vector<Cell> cells_;
  std::vector<bool> placed_;
  std::int32_t fallback_ = 0;
  std::int32_t first_ = 0;
  std::int32_t count_ = 0;
  float scale_ = 0;
};

}  // namespace veltra
