#include "ui/font_atlas.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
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
// stb_truetype addresses the coverage buffer with int arithmetic (row * side
// + column) and stores glyph positions in 16 bits, so a larger side would
// overflow inside it; such a side counts as one that does not fit.
constexpr std::size_t kLargestSide = 32768;
// Empty pixels kept around each glyph so that neighbours never bleed into each other.
constexpr int kGlyphPadding = 1;
constexpr unsigned kOversampling = 8;
// Rows converted and uploaded at a time.
constexpr int kUploadBandRows = 64;
// Bands uploaded by each draw after the first, beyond those it needs.
constexpr std::size_t kBandsPerLaterDraw = 4;

}  // namespace

void FontAtlas::destroy() {
  // Assigning an empty vector frees the records' storage, which clear() keeps.
  glyphs_ = std::vector<stbtt_packedchar>();
  coverage_.reset();
  side_ = 0;
  bandsUploaded_.clear();
  bandsLeft_ = 0;
  drawnBefore_ = false;
  texture_.reset();
}

void FontAtlas::build(SDL_Renderer* renderer, FontData* data, std::int32_t first,
                      std::int32_t count, std::int32_t fallback, float pixelSize) {
  rasterize(data, first, count, fallback, pixelSize);
  upload(renderer);
}

void FontAtlas::rasterize(FontData* data, std::int32_t first, std::int32_t count,
                          std::int32_t fallback, float pixelSize) {
  destroy();
  try {
    if (count < 0 || static_cast<std::size_t>(count) >
                         std::numeric_limits<std::size_t>::max() / sizeof(stbtt_packedchar))
      throw std::bad_alloc();
    // Every character outside the range is drawn from the fallback's record.
    if (fallback < first || static_cast<std::int64_t>(fallback) >= std::int64_t{first} + count)
      throw std::invalid_argument("Fallback character outside the font range");
    glyphs_.resize(static_cast<std::size_t>(count));
    data_ = data;
    first_ = first;
    count_ = count;
    fallback_ = fallback;

    // The smallest power-of-two square that the packer fills without running
    // out of rows. Sides are kept in size_t so that side * side cannot overflow.
    std::unique_ptr<unsigned char[]> coverage;
    std::size_t side = 0;
    for (int attempt = 0; attempt < kSideAttempts && side == 0; ++attempt) {
      const std::size_t candidate = kFirstSide << attempt;
      if (candidate > kLargestSide) break;
      coverage.reset(new unsigned char[candidate * candidate]);
      stbtt_pack_context context;
      const int length = static_cast<int>(candidate);
      if (!stbtt_PackBegin(&context, coverage.get(), length, length, 0, kGlyphPadding, nullptr))
        throw std::bad_alloc();
      stbtt_PackSetOversampling(&context, kOversampling, kOversampling);
      const int fitted =
          stbtt_PackFontRange(&context, data->bytes(), 0, pixelSize, first, count, glyphs_.data());
      stbtt_PackEnd(&context);
      if (fitted)
        side = candidate;
      else
        coverage.reset();
    }
    if (side == 0) throw Failure("Font size too big");

    coverage_ = std::move(coverage);
    side_ = static_cast<int>(side);
    scale_ = stbtt_ScaleForPixelHeight(data->info(), pixelSize);
  } catch (...) {
    destroy();
    throw;
  }
}

void FontAtlas::upload(SDL_Renderer* renderer) {
  if (texture_) return;
  try {
    texture_.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                     side_, side_));
    if (!texture_) failWithSdlError("Failed to create font atlas: ");
    if (SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_BLEND) != 0)
      failWithSdlError("Failed to set font atlas blend mode: ");
    // The square's content follows band by band, as glyphs are drawn: the
    // first frame waits only for the few bands its status line needs, not
    // for the whole square, and bands no text needs never take memory.
    bandsUploaded_.assign(static_cast<std::size_t>((side_ + kUploadBandRows - 1) / kUploadBandRows),
                          false);
    bandsLeft_ = bandsUploaded_.size();
  } catch (...) {
    destroy();
    throw;
  }
}

void FontAtlas::uploadRows(int top, int bottom) {
  const int first = std::max(0, top) / kUploadBandRows;
  const int last = std::min(side_ - 1, bottom) / kUploadBandRows;
  for (int index = first; index <= last; ++index) {
    if (bandsUploaded_[static_cast<std::size_t>(index)]) continue;
    // White with the coverage as alpha.
    const SdlPixelFormat format(SDL_AllocFormat(SDL_PIXELFORMAT_ABGR8888));
    if (!format) throw std::bad_alloc();
    const int bandTop = index * kUploadBandRows;
    const int rows = std::min(kUploadBandRows, side_ - bandTop);
    std::vector<std::uint32_t> band(static_cast<std::size_t>(rows) * side_);
    const unsigned char* source = coverage_.get() + static_cast<std::size_t>(bandTop) * side_;
    for (std::size_t i = 0; i < band.size(); ++i)
      band[i] = SDL_MapRGBA(format.get(), 255, 255, 255, source[i]);
    const SDL_Rect area{0, bandTop, side_, rows};
    if (SDL_UpdateTexture(texture_.get(), &area, band.data(), side_ * 4) != 0)
      failWithSdlError("Failed to update font atlas: ");
    bandsUploaded_[static_cast<std::size_t>(index)] = true;
    // Once the whole square is in the texture its coverage is not needed.
    if (--bandsLeft_ == 0) coverage_.reset();
  }
}

std::int32_t FontAtlas::map(char32_t codePoint) const {
  // Signed on purpose: a value above 0x7FFFFFFF is out of range like any other.
  const auto signedCodePoint = static_cast<std::int32_t>(codePoint);
  if (signedCodePoint >= first_ && std::int64_t{signedCodePoint} < std::int64_t{first_} + count_)
    return signedCodePoint;
  return fallback_;
}

const stbtt_packedchar& FontAtlas::glyph(char32_t codePoint) const {
  return glyphs_[map(codePoint) - first_];
}

void FontAtlas::draw(SDL_Renderer* renderer, std::uint32_t colour, const char32_t* text, float x,
                     float y) {
  if (SDL_SetTextureColorMod(texture_.get(), colour & 0xFF, (colour >> 8) & 0xFF,
                             (colour >> 16) & 0xFF) != 0)
    failWithSdlError("Failed to set font atlas color: ");
  if (SDL_SetTextureAlphaMod(texture_.get(), colour >> 24) != 0)
    failWithSdlError("Failed to set font atlas alpha: ");

  // Every glyph's rows, and the padding around them that filtering may
  // sample, are in the texture before the first is copied from there: an
  // update of a texture that the frame already draws from would have the
  // renderer carry out everything queued so far first.
  for (std::size_t i = 0; text[i] != 0; ++i) {
    const stbtt_packedchar& g = glyphs_[map(text[i]) - first_];
    uploadRows(g.y0 - kGlyphPadding, g.y1 + kGlyphPadding);
  }
  // After the first frame, the rest of the square follows a few bands a
  // frame, so that its coverage is freed soon rather than kept for the
  // whole run.
  if (drawnBefore_) {
    for (std::size_t index = 0, left = kBandsPerLaterDraw;
         index < bandsUploaded_.size() && left > 0; ++index) {
      if (bandsUploaded_[index]) continue;
      const int top = static_cast<int>(index) * kUploadBandRows;
      uploadRows(top, top);
      --left;
    }
  }
  drawnBefore_ = true;

  float pen = x;
  std::int32_t previous = 0;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    const std::int32_t current = map(text[i]);
    if (i > 0)
      pen += static_cast<float>(stbtt_GetCodepointKernAdvance(data_->info(), previous, current)) *
             scale_;
    const stbtt_packedchar& g = glyphs_[current - first_];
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
