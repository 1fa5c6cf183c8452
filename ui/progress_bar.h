#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "ui/sdl_owners.h"

namespace veltra {

// The horizontal progress bar: an empty track with a filled part over it, each
// built from a left cap, body tiles and the cap mirrored at the right end.
// Its value is start + (end - start) * fraction: the sequence sets the stage
// (start, end) and progress reports set the fraction within it. The four
// textures are created at the first draw and kept until release(), which must
// run while the renderer exists.
class ProgressBar {
 public:
  // Stores the three numbers as they are.
  void setRange(float start, float end, float fraction);
  // Stores the fraction clamped to [0, 1]; a value that is not a number is
  // stored as it is and shows no filled part.
  void setFraction(float fraction);
  // Creates each texture that does not exist yet and reads its size. Throws
  // the image loader's failures, "Failed to set texture blend mode: " or
  // "Failed to query texture: " + the SDL error; the texture concerned then
  // stays absent, so no size is used that was not read from it.
  void loadTextures(SDL_Renderer* renderer);
  // Draws the bar into (x, y, width, height), logical coordinates, with the
  // empty track at opacity `emptyAlpha`. Throws loadTextures' failures or
  // "Failed to set texture alpha: " / "Failed to render ... texture: " + the
  // SDL error; what was drawn before a failure stays in the frame.
  void draw(SDL_Renderer* renderer, std::int32_t x, std::int32_t y, std::int32_t width,
            std::int32_t height, std::uint8_t emptyAlpha);
  // Destroys the textures. Idempotent; the destructor does the same.
  void release();

  // The width of the filled part that draw() draws into `width` for these
  // numbers, the fraction taken as setFraction() stores it: whole logical
  // pixels (at a scale of 2, two device pixels each), so the bar's pixels
  // change exactly when this number does.
  static int filledWidth(std::int32_t width, float start, float end, float fraction);

  float start() const { return start_; }
  float end() const { return end_; }
  float fraction() const { return fraction_; }

 private:
  // One image of the bar: its texture, kept only together with the size read
  // from it.
  struct Piece {
    // Creates the texture from its PNG unless it exists; see loadTextures.
    void load(SDL_Renderer* renderer, const unsigned char* png, std::size_t pngLength);

    SdlTexture texture;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };

  // Declared last to first, so that they go in the order release() frees
  // them.
  Piece emptyBody_;
  Piece emptyCap_;
  Piece filledBody_;
  Piece filledCap_;
  float start_ = 0;
  float end_ = 0;
  float fraction_ = 0;
};

}  // namespace veltra
