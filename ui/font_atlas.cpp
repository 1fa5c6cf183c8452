#include "ui/font_atlas.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "base/failure.h"
#include "ui/font_data.h"
#include "ui/sdl_error.h"

namespace veltra {

namespace {

// The first side tried, and how often it may double.
constexpr std::size_t kFirstSide = 32;
constexpr int kSideAttempts = 20;
// stb_truetype stores glyph positions in 16 bits, so a larger side would
// overflow its records; such a side counts as one that does not fit.
constexpr std::size_t kLargestSide = 32768;
// Empty pixels kept left of and above each glyph, so that neighbours never
// bleed into each other when the texture is filtered.
constexpr int kGlyphPadding = 1;
constexpr unsigned kOversampling = 8;

// Where the box filter of the oversampled bitmap shifts a glyph, in pixels,
// and which stb_truetype takes back in the glyph's offsets.
float oversamplingShift() {
  return static_cast<float>(-(static_cast<int>(kOversampling) - 1)) /
         (2.0f * static_cast<float>(kOversampling));
}

}  // namespace

void FontAtlas::destroy() {
  // Assigning empty vectors frees their storage, which clear() keeps.
  glyphs_ = std::vector<stbtt_packedchar>();
  cells_ = std::vector<Cell>();
  placed_ = std::vector<bool>();
  side_ = 0;
  texture_.reset();
}

std::vector<FontAtlas::Cell> FontAtlas::measure(const stbtt_fontinfo* info, std::int32_t first,
                                                std::size_t count, float oversampledScale) {
  // Each cell holds the padding, the glyph's box and the columns and rows
  // its box filter spreads into. Code points the font lacks all show its
  // missing glyph, which takes one cell, that of the first of them; theirs
  // are empty.
  std::vector<Cell> cells(count);
  std::int32_t missing = -1;
  for (std::size_t i = 0; i < count; ++i) {
    Cell& cell = cells[i];
    cell.fontGlyph = stbtt_FindGlyphIndex(info, first + static_cast<std::int32_t>(i));
    cell.shape = static_cast<std::int32_t>(i);
    if (cell.fontGlyph == 0 && missing >= 0) {
      cell.shape = missing;
      continue;
    }
    if (cell.fontGlyph == 0) missing = static_cast<std::int32_t>(i);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(info, cell.fontGlyph, oversampledScale, oversampledScale, 0, 0,
                                    &x0, &y0, &x1, &y1);
    cell.width = x1 - x0 + kGlyphPadding + static_cast<int>(kOversampling) - 1;
    cell.height = y1 - y0 + kGlyphPadding + static_cast<int>(kOversampling) - 1;
  }
  return cells;
}

bool FontAtlas::placeInRows(std::vector<Cell>& cells, int side) {
  // From the top left, each row as high as its highest cell, as
  // stb_truetype's own packer does.
  const int width = side - kGlyphPadding;
  const int height = side - kGlyphPadding;
  int x = 0;
  int y = 0;
  int bottom = 0;
  for (Cell& cell : cells) {
    if (x + cell.width > width) {
      x = 0;
      y = bottom;
    }
    if (y + cell.height > height) return false;
    cell.x = x;
    cell.y = y;
    x += cell.width;
    bottom = std::max(bottom, y + cell.height);
  }
  return true;
}

stbtt_packedchar FontAtlas::recordOf(const stbtt_fontinfo* info, const Cell& cell, float scale) {
  // stb_truetype's packer's record: the bitmap's place in the square and the
  // glyph's offsets and advance in pixels, computed as it computes them.
  const float oversampledScale = scale * kOversampling;
  const float reciprocal = 1.0f / static_cast<float>(kOversampling);
  const float shift = oversamplingShift();
  const int bitmapX = cell.x + kGlyphPadding;
  const int bitmapY = cell.y + kGlyphPadding;
  const int bitmapWidth = cell.width - kGlyphPadding;
  const int bitmapHeight = cell.height - kGlyphPadding;
  int advance = 0, leftBearing = 0;
  stbtt_GetGlyphHMetrics(info, cell.fontGlyph, &advance, &leftBearing);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(info, cell.fontGlyph, oversampledScale, oversampledScale, &x0, &y0, &x1,
                          &y1);
  stbtt_packedchar record{};
  record.x0 = static_cast<unsigned short>(bitmapX);
  record.y0 = static_cast<unsigned short>(bitmapY);
  record.x1 = static_cast<unsigned short>(bitmapX + bitmapWidth);
  record.y1 = static_cast<unsigned short>(bitmapY + bitmapHeight);
  record.xadvance = scale * static_cast<float>(advance);
  record.xoff = static_cast<float>(x0) * reciprocal + shift;
  record.yoff = static_cast<float>(y0) * reciprocal + shift;
  record.xoff2 = static_cast<float>(x0 + bitmapWidth) * reciprocal + shift;
  record.yoff2 = static_cast<float>(y0 + bitmapHeight) * reciprocal + shift;
  return record;
}

void FontAtlas::layOut(FontData* data, std::int32_t first, std::int32_t count,
                       std::int32_t fallback, float pixelSize) {
  destroy();
  try {
    if (count < 0 || static_cast<std::size_t>(count) >
                         std::numeric_limits<std::size_t>::max() / sizeof(stbtt_packedchar))
      throw std::bad_alloc();
    // Every character outside the range is drawn from the fallback's record.
    if (fallback < first || static_cast<std::int64_t>(fallback) >= std::int64_t{first} + count)
      throw Failure("Fallback character outside the font range");
    const stbtt_fontinfo* const info = data->info();
    const float scale = stbtt_ScaleForPixelHeight(info, pixelSize);
    const auto n = static_cast<std::size_t>(count);
    std::vector<Cell> cells = measure(info, first, n, scale * kOversampling);

    // The smallest power-of-two square that holds every cell.
    std::size_t side = 0;
    for (int attempt = 0; attempt < kSideAttempts && side == 0; ++attempt) {
      const std::size_t candidate = kFirstSide << attempt;
      if (candidate > kLargestSide) break;
      if (placeInRows(cells, static_cast<int>(candidate))) side = candidate;
    }
    if (side == 0) throw Failure("Font size too big");

    // A code point the font lacks has the record of the cell it shows,
    // which comes before it.
    std::vector<stbtt_packedchar> glyphs(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto shape = static_cast<std::size_t>(cells[i].shape);
      glyphs[i] = shape == i ? recordOf(info, cells[i], scale) : glyphs[shape];
    }

    glyphs_ = std::move(glyphs);
    cells_ = std::move(cells);
    placed_.assign(n, false);
    data_ = data;
    first_ = first;
    count_ = count;
    fallback_ = fallback;
    side_ = static_cast<int>(side);
    scale_ = scale;
  } catch (...) {
    destroy();
    throw;
  }
}

void FontAtlas::createTexture(SDL_Renderer* renderer) {
  if (texture_) return;
  try {
    // Its pixels outside the glyphs placed so far are never sampled: each
    // glyph's cell goes in with the padding around it.
    texture_.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                     side_, side_));
    if (!texture_) failWithSdlError("Failed to create font atlas: ");
    if (SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_BLEND) != 0)
      failWithSdlError("Failed to set font atlas blend mode: ");
  } catch (...) {
    destroy();
    throw;
  }
}

void FontAtlas::place(std::int32_t index) {
  const std::int32_t shape = cells_[static_cast<std::size_t>(index)].shape;
  if (placed_[static_cast<std::size_t>(shape)]) return;
  const Cell& cell = cells_[static_cast<std::size_t>(shape)];

  // The cell and, right of and below it, the first column and row of its
  // neighbours, which are their padding: every pixel that filtering may
  // sample around the glyph is then in the texture, empty where it is not
  // the glyph's. The cells end a padding short of the square's edges.
  const int width = cell.width + kGlyphPadding;
  const int height = cell.height + kGlyphPadding;
  std::vector<unsigned char> coverage(static_cast<std::size_t>(width) * height, 0);
  float shiftX = 0;
  float shiftY = 0;
  const float oversampledScale = scale_ * kOversampling;
  stbtt_MakeGlyphBitmapSubpixelPrefilter(
      data_->info(), coverage.data() + kGlyphPadding * width + kGlyphPadding,
      cell.width - kGlyphPadding, cell.height - kGlyphPadding, width, oversampledScale,
      oversampledScale, 0, 0, static_cast<int>(kOversampling), static_cast<int>(kOversampling),
      &shiftX, &shiftY, cell.fontGlyph);

  // White, with the coverage as alpha.
  std::vector<std::uint32_t> pixels(coverage.size());
  for (std::size_t i = 0; i < coverage.size(); ++i)
    pixels[i] = (std::uint32_t{coverage[i]} << 24) | 0x00FFFFFFu;
  const SDL_Rect area{cell.x, cell.y, width, height};
  if (SDL_UpdateTexture(texture_.get(), &area, pixels.data(), width * 4) != 0)
    failWithSdlError("Failed to update font atlas: ");
  placed_[static_cast<std::size_t>(shape)] = true;
}

std::int32_t FontAtlas::map(char32_t codePoint) const {
  // Signed on purpose: a value above 0x7FFFFFFF is out of range like any other.
  const auto signedCodePoint = static_cast<std::int32_t>(codePoint);
  if (signedCodePoint >= first_ && std::int64_t{signedCodePoint} < std::int64_t{first_} + count_)
    return signedCodePoint;
  return fallback_;
}

const stbtt_packedchar& FontAtlas::glyph(char32_t codePoint) const {
  return glyphs_[static_cast<std::size_t>(map(codePoint) - first_)];
}

void FontAtlas::draw(SDL_Renderer* renderer, std::uint32_t colour, const char32_t* text, float x,
                     float y) {
  if (SDL_SetTextureColorMod(texture_.get(), colour & 0xFF, (colour >> 8) & 0xFF,
                             (colour >> 16) & 0xFF) != 0)
    failWithSdlError("Failed to set font atlas color: ");
  if (SDL_SetTextureAlphaMod(texture_.get(), colour >> 24) != 0)
    failWithSdlError("Failed to set font atlas alpha: ");

  // Every glyph of the text is in the texture before the first is copied
  // from there: an update of a texture that the frame already draws from
  // would have the renderer carry out everything queued so far first.
  for (std::size_t i = 0; text[i] != 0; ++i) place(map(text[i]) - first_);

  float pen = x;
  std::int32_t previous = 0;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    const std::int32_t current = map(text[i]);
    if (i > 0)
      pen += static_cast<float>(stbtt_GetCodepointKernAdvance(data_->info(), previous, current)) *
             scale_;
    const stbtt_packedchar& g = glyphs_[static_cast<std::size_t>(current - first_)];
    const SDL_Rect source{g.x0, g.y0, g.x1 - g.x0, g.y1 - g.y0};
    // Unrounded, so that kerning and advances keep their fractions.
    const SDL_FRect destination{pen + g.xoff, y + g.yoff, g.xoff2 - g.xoff, g.yoff2 - g.yoff};
    if (SDL_RenderCopyF(renderer, texture_.get(), &source, &destination) != 0)
      failWithSdlError("Failed to copy font character: ");
    pen += g.xadvance;
    previous = current;
  }
}

}  // namespace veltra
