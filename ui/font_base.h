#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>
#include <memory>

#include "ui/font_atlas.h"
#include "ui/font_data.h"

namespace veltra {

// A font that draws wide strings with one glyph atlas per pixel size. The font
// file is loaded by the subclass's loadData at the first draw; each size's
// atlas is built at its first draw and kept. The atlases_ belong to the
// renderer of their first draw, so one font object serves one renderer, and
// release() must run while that renderer exists.
class FontBase {
 public:
  // Draws `text` up to its terminating 0 with the pen at (x, y), y on the
  // baseline, in logical coordinates. `colour` is 0xAABBGGRR. Throws with the
  // prefixes of atlasForSize and FontAtlas::draw.
  void drawText(SDL_Renderer* renderer, std::uint32_t colour, std::int32_t x, std::int32_t y,
                std::int32_t pixelSize, const char32_t* text);
  // The atlas of `pixelSize`, built now if it is the size's first use (after
  // loading the font if it is the font's first use). Throws "Failed to load
  // font data: " or "Failed to create font renderer: " + the inner failure;
  // nothing is kept from a failed attempt, so the next call tries again.
  FontAtlas& atlasForSize(SDL_Renderer* renderer, std::int32_t pixelSize);
  // Loads the font and lays out the atlas of `pixelSize` without a
  // renderer, so that it can run on another thread before the first draw
  // (nothing else may use the font meanwhile); that draw then only makes
  // the texture and rasterises the glyphs it shows. Throws like
  // atlasForSize; a failure keeps nothing, and the first draw tries again.
  void prepare(std::int32_t pixelSize);
  // Destroys every atlas and the font data. Idempotent; a later draw loads and
  // builds again.
  void release();

  // For tests only; the window never calls it. The atlas already built for
  // `pixelSize`, or null.
  const FontAtlas* findAtlasForTesting(std::int32_t pixelSize) const;

  // Fills `data` with the bytes of a font file.
  virtual void loadData(FontData& data) = 0;

 protected:
  // Not virtual: owners hold the concrete font, never a FontBase pointer.
  ~FontBase();

 private:
  std::map<std::int32_t, std::unique_ptr<FontAtlas>> atlases_;
  std::unique_ptr<FontData> data_;
};

}  // namespace veltra
