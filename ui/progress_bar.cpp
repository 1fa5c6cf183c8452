/*
 * Draws a horizontal progress bar from four textures: a cap and a repeatable body, each in an
 * empty and a filled look. Each draw loads the textures still absent, turns the range and fraction
 * into a filled width in pixels, paints the whole empty track and then lays the filled pieces over
 * it. Right ends reuse the left cap, mirrored. Textures stay loaded between draws until release,
 * which must come before the renderer is destroyed, since SDL destroys a renderer's textures with
 * it.
 */
#include "ui/progress_bar.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "assets/embedded_assets.h"
#include "ui/image_texture.h"
#include "ui/sdl_error.h"

namespace veltra {

namespace {

// A piece drawn `height` high keeps its texture's proportions, truncated.
int pieceWidth(std::int32_t textureWidth, std::int32_t textureHeight, std::int32_t height) {
  // A 7 x 20 texture drawn 10 high gives 7 * 0.5 = 3.5, so 3 pixels.
  return static_cast<int>(static_cast<float>(textureWidth) *
                          (static_cast<float>(height) / static_cast<float>(textureHeight)));
}

// Float to int, truncated towards zero, for values that may be out of range.
int truncated(float value) {
  if (std::isnan(value)) return 0;
  // As a float this limit rounds up to 2147483648, the first value an int cannot hold; converting
  // such a value directly would be undefined.
  if (value >= 2147483647.0f) return 2147483647;
  if (value <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(value);
}

// Repeats `texture`, each copy squeezed into `tile` pixels, across `inner`
// pixels from `left`; the last copy is narrower when the tiles do not divide
// the span. A tile width of 0 or less draws nothing.
void drawTiles(SDL_Renderer* renderer, SDL_Texture* texture, int left, int y, int inner, int tile,
               int height, const char* failure) {
  if (tile <= 0) return;
  for (int offset = 0; offset < inner; offset += tile) {
    // With inner 25 and tile 10 the copies are 10, 10 and 5 wide. Comparing the remaining span
    // avoids computing offset + tile when that sum could overflow.
    const int right = inner - offset > tile ? offset + tile : inner;
    // The source is the whole texture, so a narrower last copy is squeezed, not cropped.
    const SDL_Rect destination{left + offset, y, right - offset, height};
    if (SDL_RenderCopy(renderer, texture, nullptr, &destination) != 0) failWithSdlError(failure);
    if (inner - offset <= tile) break;  // never step past the last tile into overflow
  }
}

}  // namespace

void ProgressBar::Piece::load(SDL_Renderer* renderer, const unsigned char* png,
                              std::size_t pngLength) {
  if (texture) return;
  SdlTexture created = loadImageTexture(renderer, png, static_cast<std::int32_t>(pngLength));
  int queriedWidth = 0;
  int queriedHeight = 0;
  if (SDL_SetTextureBlendMode(created.get(), SDL_BLENDMODE_BLEND) != 0)
    failWithSdlError("Failed to set texture blend mode: ");
  if (SDL_QueryTexture(created.get(), nullptr, nullptr, &queriedWidth, &queriedHeight) != 0)
    failWithSdlError("Failed to query texture: ");
  // Stored only after blending and measuring succeed, so a piece with a texture has its size too;
  // on failure the local owner frees the texture.
  texture = std::move(created);
  width = queriedWidth;
  height = queriedHeight;
}

void ProgressBar::setRange(float start, float end, float fraction) {
  // The fraction is stored as given here; filledWidth clamps it when drawing. Start and end are
  // not clamped anywhere.
  start_ = start;
  end_ = end;
  fraction_ = fraction;
}

namespace {

// A fraction that is not a number fails both comparisons and passes through unchanged.
float clampedFraction(float fraction) {
  if (fraction < 0) return 0;
  if (fraction > 1) return 1;
  return fraction;
}

}  // namespace

void ProgressBar::setFraction(float fraction) {
  fraction_ = clampedFraction(fraction);
}

// Maps the fraction into the span from start to end, both being shares of the full width. With
// width 200, start 0.25, end 0.75 and fraction 0.5 the result is 200 * (0.25 + 0.5 * 0.5) = 100.
int ProgressBar::filledWidth(std::int32_t width, float start, float end, float fraction) {
  // A value that is not a number gives 0: no filled part.
  return truncated(static_cast<float>(width) * (start + (end - start) * clampedFraction(fraction)));
}

// If one piece fails, those loaded before it are kept, and the next call loads just the rest.
void ProgressBar::loadTextures(SDL_Renderer* renderer) {
  filledCap_.load(renderer, assets::kProgressFilledCapPng, assets::kProgressFilledCapPngSize);
  filledBody_.load(renderer, assets::kProgressFilledBodyPng, assets::kProgressFilledBodyPngSize);
  emptyCap_.load(renderer, assets::kProgressEmptyCapPng, assets::kProgressEmptyCapPngSize);
  emptyBody_.load(renderer, assets::kProgressEmptyBodyPng, assets::kProgressEmptyBodyPngSize);
}

void ProgressBar::draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height, std::uint8_t emptyAlpha) {
  loadTextures(renderer);

  // All widths are whole pixels computed up front, because the caps' positions and the body's span
  // both depend on them.
  const int filled = filledWidth(width, start_, end_, fraction_);
  const int capE = pieceWidth(emptyCap_.width, emptyCap_.height, height);
  const int bodyE = pieceWidth(emptyBody_.width, emptyBody_.height, height);
  const int capF = pieceWidth(filledCap_.width, filledCap_.height, height);
  const int bodyF = pieceWidth(filledBody_.width, filledBody_.height, height);

  // The alpha stays with a texture until it is changed, so it is set on every draw. The filled
  // textures are left alone and do not fade with the track.
  if (SDL_SetTextureAlphaMod(emptyCap_.texture.get(), emptyAlpha) != 0 ||
      SDL_SetTextureAlphaMod(emptyBody_.texture.get(), emptyAlpha) != 0)
    failWithSdlError("Failed to set texture alpha: ");

  // The body covers only the span between the caps; when the bar is no wider than two caps, that
  // span is zero or negative and nothing is tiled.
  drawTiles(renderer, emptyBody_.texture.get(), x + capE, y, width - 2 * capE, bodyE, height,
            "Failed to render empty progress bar texture: ");
  const SDL_Rect leftEmpty{x, y, capE, height};
  if (SDL_RenderCopy(renderer, emptyCap_.texture.get(), nullptr, &leftEmpty) != 0)
    failWithSdlError("Failed to render left empty progress bar cap texture: ");
  const SDL_Rect rightEmpty{x + width - capE, y, capE, height};
  if (SDL_RenderCopyEx(renderer, emptyCap_.texture.get(), nullptr, &rightEmpty, 0, nullptr,
                       SDL_FLIP_HORIZONTAL) != 0)
    failWithSdlError("Failed to render right empty progress bar cap texture: ");

  // The filled body goes between its caps: with capF 10 and filled 50 it covers 30 pixels from x +
  // 10. At 20 or less there is no gap to fill.
  if (2 * capF < filled)
    drawTiles(renderer, filledBody_.texture.get(), x + capF, y, filled - 2 * capF, bodyF, height,
              "Failed to render filled progress bar texture: ");

  // A part shorter than a cap shows the cap's left part at the cap's scale,
  // not the whole cap squeezed.
  const SDL_Rect wholeCap{0, 0, filledCap_.width, filledCap_.height};
  // Converts visible pixels on screen into texture pixels. For a cap texture 20 wide drawn 10
  // wide, 4 visible pixels take 20 * 4 / 10 = 8 source pixels. The test on capF avoids a division
  // by zero.
  auto cutCap = [&](int visible) {
    const int sourceWidth = capF > 0
                                ? truncated(static_cast<float>(filledCap_.width) *
                                            static_cast<float>(visible) / static_cast<float>(capF))
                                : 0;
    return SDL_Rect{0, 0, sourceWidth, filledCap_.height};
  };

  // Source and destination switch on the same condition, so a cut cap keeps its scale.
  const SDL_Rect leftSource = filled >= capF ? wholeCap : cutCap(filled);
  const SDL_Rect leftFilled{x, y, filled >= capF ? capF : filled, height};
  if (SDL_RenderCopy(renderer, filledCap_.texture.get(), &leftSource, &leftFilled) != 0)
    failWithSdlError("Failed to render left filled progress bar cap texture: ");

  // A filled part no wider than one cap is already complete with the left cap.
  if (filled - capF <= 0) return;
  const SDL_Rect rightSource = filled >= 2 * capF ? wholeCap : cutCap(filled - capF);
  const SDL_Rect rightFilled{x + filled - capF, y, filled >= 2 * capF ? capF : filled - capF,
                             height};
  if (SDL_RenderCopyEx(renderer, filledCap_.texture.get(), &rightSource, &rightFilled, 0, nullptr,
                       SDL_FLIP_HORIZONTAL) != 0)
    failWithSdlError("Failed to render right filled progress bar cap texture: ");
}

// Replacing a piece with a fresh one destroys its texture, and the null texture makes the next
// draw load it again.
void ProgressBar::release() {
  for (Piece* piece : {&filledCap_, &filledBody_, &emptyCap_, &emptyBody_}) *piece = Piece();
}

}  // namespace veltra
