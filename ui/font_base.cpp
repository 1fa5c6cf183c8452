#include "ui/font_base.h"

#include <memory>
#include <utility>

#include "base/failure.h"

namespace veltra {

namespace {

constexpr std::int32_t kFirstCodePoint = 32;
constexpr std::int32_t kCodePointCount = 559;  // U+0020 to U+024E
constexpr std::int32_t kFallbackCodePoint = '?';

}  // namespace

FontBase::~FontBase() {
  release();
}

void FontBase::drawText(SDL_Renderer* renderer, std::uint32_t colour, std::int32_t x,
                        std::int32_t y, std::int32_t pixelSize, const char32_t* text) {
  atlasForSize(renderer, pixelSize)
      .draw(renderer, colour, text, static_cast<float>(x), static_cast<float>(y));
}

FontAtlas& FontBase::atlasForSize(SDL_Renderer* renderer, std::int32_t pixelSize) {
  prepare(pixelSize);
  const auto atlas = atlases_.find(pixelSize);
  try {
    withFailurePrefix("Failed to create font renderer: ",
                      [&] { atlas->second->createTexture(renderer); });
  } catch (const std::exception&) {
    // Nothing is kept from a failed attempt: the next draw builds anew.
    atlases_.erase(atlas);
    throw;
  }
  return *atlas->second;
}

void FontBase::prepare(std::int32_t pixelSize) {
  if (atlases_.count(pixelSize) != 0) return;
  if (!data_) {
    // Kept only once it is complete: a half-loaded font would hand missing
    // bytes to the rasteriser, and leaving `data_` null makes the next draw retry.
    withFailurePrefix("Failed to load font data: ", [&] {
      auto loaded = std::make_unique<FontData>();
      loadData(*loaded);
      data_ = std::move(loaded);
    });
  }

  withFailurePrefix("Failed to create font renderer: ", [&] {
    auto atlas = std::make_unique<FontAtlas>();
    atlas->layOut(data_.get(), kFirstCodePoint, kCodePointCount, kFallbackCodePoint,
                  static_cast<float>(pixelSize));
    atlases_.emplace(pixelSize, std::move(atlas));
  });
}

void FontBase::release() {
  for (auto& entry : atlases_) entry.second->destroy();
  atlases_.clear();
  data_.reset();
}

const FontAtlas* FontBase::findAtlasForTesting(std::int32_t pixelSize) const {
  const auto found = atlases_.find(pixelSize);
  return found == atlases_.end() ? nullptr : found->second.get();
}

}  // namespace veltra
