/*
 * Draws icons into an offscreen renderer and checks the pixels read back, the texture held
 * afterwards and the failure messages. Source images are PNGs encoded in memory, byte strings
 * damaged on purpose, or the embedded icons. In each scope the render target is declared before
 * the icon or texture, so that the texture is destroyed while its renderer still exists. The final
 * test skips the icon class and checks the image decoder directly.
 */
#include "ui/icon.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "tests/support/expect_failure.h"
#include "tests/ui/render_target.h"
#include "ui/image_texture.h"

namespace veltra {

namespace {

// A PNG file of `width` x `height` pixels, all `pixel` (`channels` bytes).
std::vector<unsigned char> solidPng(int width, int height, std::vector<unsigned char> pixel) {
  // The pixel's byte count picks the PNG layout: 1 is grey, 2 grey with alpha, 3 RGB, 4 RGBA.
  const int channels = static_cast<int>(pixel.size());
  std::vector<unsigned char> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), pixel.begin(), pixel.end());
  std::vector<unsigned char> bytes;
  // Captures nothing, so it converts to the plain function pointer stb expects; the output vector
  // travels through the context argument. It appends, so the result is right however many pieces
  // the encoder delivers.
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data),
                static_cast<unsigned char*>(data) + size);
  };
  // The last argument is the row length in bytes, with no padding: 48 RGBA pixels take 192.
  stbi_write_png_to_func(append, &bytes, width, height, channels, pixels.data(), width * channels);
  return bytes;
}

std::int32_t lengthOf(const std::vector<unsigned char>& bytes) {
  return static_cast<std::int32_t>(bytes.size());
}

const SDL_Rect kIconRect{28, 53, 48, 48};  // x 28 to 75, y 53 to 100

bool sameRect(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The width check rejects an empty rectangle, so an icon that drew nothing can't pass. Right and
// bottom edges may coincide: 28 + 48 = 76 on both sides still counts as inside.
bool inside(const SDL_Rect& inner, const SDL_Rect& outer) {
  return inner.w > 0 && inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.w <= outer.x + outer.w && inner.y + inner.h <= outer.y + outer.h;
}

TEST(IconTest, BothIconsCoverTheSameLogicalRectangle) {
  const auto red48 = solidPng(48, 48, {255, 0, 0, 255});
  const auto red96 = solidPng(96, 96, {255, 0, 0, 255});
  {
    RenderTarget target(500, 140);
    Icon icon(Icon::Size::k48, red48.data(), lengthOf(red48));
    icon.draw(target.renderer(), 28, 53);
    const Image image = target.read();
    EXPECT_TRUE(sameRect(image.inkBounds(), kIconRect));
    EXPECT_EQ(image.at(28, 53), (Image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(image.at(75, 100), (Image::Pixel{255, 0, 0, 255}));
  }
  {
    RenderTarget target(500, 140);
    Icon icon(Icon::Size::k96, red96.data(), lengthOf(red96));
    // The explicit 48 x 48 size shrinks the 96-pixel image to the same rectangle the small icon
    // fills.
    icon.draw(target.renderer(), 28, 53, 48, 48);
    EXPECT_TRUE(sameRect(target.read().inkBounds(), kIconRect));
  }
  {
    // At a scale of 2 the 96-pixel image lands on 96 device pixels.
    RenderTarget target(1000, 280);
    SDL_RenderSetScale(target.renderer(), 2, 2);
    Icon icon(Icon::Size::k96, red96.data(), lengthOf(red96));
    icon.draw(target.renderer(), 28, 53, 48, 48);
    // The pixels are read in device units, so x 28, y 53 and size 48 each double to 56, 106 and
    // 96.
    EXPECT_TRUE(sameRect(target.read().inkBounds(), SDL_Rect{56, 106, 96, 96}));
  }
}

TEST(IconTest, EmbeddedIconsAreBlackMarksInsideTheIconRectangle) {
  RenderTarget target(500, 140);
  Icon icon48(Icon::Size::k48);
  icon48.draw(target.renderer(), 28, 53);
  const Image normal = target.read();
  EXPECT_TRUE(inside(normal.inkBounds(), kIconRect));
  // Black ink with anti-aliased (grey) edges.
  bool black = false, grey = false;
  for (int y = 53; y <= 100; ++y) {
    for (int x = 28; x <= 75; ++x) {
      const Image::Pixel p = normal.at(x, y);
      // Equal channels hold for the white background, black ink and grey edges alike; any tint
      // fails.
      EXPECT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y << " " << p;
      black |= p.r == 0;
      grey |= p.r > 0 && p.r < 255;
    }
  }
  EXPECT_TRUE(black);
  EXPECT_TRUE(grey);

  // Without this the first icon's ink would still be there and count in the bounds measured below.
  target.clear();
  Icon icon96(Icon::Size::k96);
  icon96.draw(target.renderer(), 28, 53, 48, 48);
  EXPECT_TRUE(inside(target.read().inkBounds(), kIconRect));
}

TEST(IconTest, DrawingTwiceLoadsOnce) {
  RenderTarget target(500, 140);
  Icon icon48(Icon::Size::k48);
  icon48.draw(target.renderer(), 28, 53);
  SDL_Texture* loaded = icon48.texture();
  // Stops here on null, because two null pointers would pass the comparison below.
  ASSERT_NE(loaded, nullptr);
  const Image once = target.read();
  // Drawing over the first copy would blend the grey edges twice and darken them, so the images
  // would differ.
  target.clear();
  icon48.draw(target.renderer(), 28, 53);
  EXPECT_EQ(icon48.texture(), loaded);
  EXPECT_EQ(target.read(), once);

  Icon icon96(Icon::Size::k96);
  icon96.draw(target.renderer(), 28, 53, 48, 48);
  loaded = icon96.texture();
  icon96.draw(target.renderer(), 28, 53, 48, 48);
  EXPECT_EQ(icon96.texture(), loaded);
}

TEST(IconTest, UndecodableImageFailsAndTheIconStaysEmpty) {
  const std::vector<unsigned char> icon(assets::kIcon48Png,
                                        assets::kIcon48Png + assets::kIcon48PngSize);
  // The 33 bytes kept in the third case are the 8-byte PNG signature and the 25-byte IHDR chunk:
  // the header is whole, but no pixel data follows.
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"not an image", std::vector<unsigned char>(200, 0x42)},
      {"a PNG cut in half", {icon.begin(), icon.begin() + icon.size() / 2}},
      {"a PNG without its image data", {icon.begin(), icon.begin() + 33}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderTarget target(500, 140);
    Icon icon48(Icon::Size::k48, c.bytes.data(), lengthOf(c.bytes));
    // Constructing an icon from bad bytes succeeds; the failure only appears at the first draw,
    // which does the loading.
    expectFailure([&] { icon48.draw(target.renderer(), 28, 53); }, "Failed to load image");
    EXPECT_EQ(icon48.texture(), nullptr);
    Icon icon96(Icon::Size::k96, c.bytes.data(), lengthOf(c.bytes));
    expectFailure([&] { icon96.draw(target.renderer(), 28, 53, 48, 48); }, "Failed to load image");
    EXPECT_EQ(icon96.texture(), nullptr);
    EXPECT_EQ(target.read().inkBounds().w, 0);
  }
}

// A failed copy names the icon by its size, whichever way it is drawn; here
// the texture belongs to another renderer.
TEST(IconTest, ARenderFailureNamesTheIconBySize) {
  const struct {
    Icon::Size size;
    const char* message;
  } cases[] = {
      {Icon::Size::k48, "Failed to render 48x48 icon: Texture was not created with this renderer"},
      {Icon::Size::k96, "Failed to render 96x96 icon: Texture was not created with this renderer"},
  };
  for (const auto& c : cases) {
    RenderTarget first(500, 140);
    RenderTarget second(500, 140);
    Icon icon(c.size);
    // Loads the texture into the first renderer. The icon keeps it, so the draws below hand the
    // second renderer a texture it doesn't own and SDL refuses the copy.
    icon.draw(first.renderer(), 28, 53);
    expectFailure([&] { icon.draw(second.renderer(), 28, 53); }, c.message);
    expectFailure([&] { icon.draw(second.renderer(), 28, 53, 48, 48); }, c.message);
    EXPECT_EQ(second.read().inkBounds().w, 0);
  }
}

// Drawn at its own size, each icon covers as many logical pixels as its
// image has.
TEST(IconTest, AtItsOwnSizeAnIconCoversItsImage) {
  const auto red96 = solidPng(96, 96, {255, 0, 0, 255});
  RenderTarget target(500, 140);
  Icon icon(Icon::Size::k96, red96.data(), lengthOf(red96));
  // Placed higher than in the other tests: from y 53 a 96-pixel image would reach y 148, past the
  // 140-pixel target, and the bounds would be cut short.
  icon.draw(target.renderer(), 10, 20);
  EXPECT_TRUE(sameRect(target.read().inkBounds(), SDL_Rect{10, 20, 96, 96}));
}

TEST(IconTest, ReleaseIsIdempotentAndANeverDrawnIconHasNothingToRelease) {
  RenderTarget target(500, 140);
  Icon icon48(Icon::Size::k48);
  Icon icon96(Icon::Size::k96);
  icon48.release();
  icon96.release();
  EXPECT_EQ(icon48.texture(), nullptr);
  EXPECT_EQ(icon96.texture(), nullptr);

  icon48.draw(target.renderer(), 28, 53);
  const Image drawn = target.read();
  icon48.release();
  // The second call finds no texture left and must change nothing.
  icon48.release();
  EXPECT_EQ(icon48.texture(), nullptr);
  target.clear();
  icon48.draw(target.renderer(), 28, 53);  // loads again
  EXPECT_EQ(target.read(), drawn);
}

TEST(ImageTextureTest, EveryChannelLayoutDecodes) {
  struct Case {
    const char* what;
    std::vector<unsigned char> pixel;
    // The colour expected after drawing over white; with alpha 0 the background shows through as
    // 255, 255, 255.
    Image::Pixel onWhite;
    bool alpha;  // whether the texture keeps an alpha channel
  } cases[] = {
      {"grey", {0x40}, {0x40, 0x40, 0x40, 255}, true},
      {"grey with alpha", {0x40, 0}, {255, 255, 255, 255}, true},
      {"RGB", {0x10, 0x80, 0xF0}, {0x10, 0x80, 0xF0, 255}, false},
      {"RGBA", {0x10, 0x80, 0xF0, 255}, {0x10, 0x80, 0xF0, 255}, true},
      {"RGBA, transparent", {0x10, 0x80, 0xF0, 0}, {255, 255, 255, 255}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderTarget target(8, 8);
    const auto png = solidPng(4, 4, c.pixel);
    const SdlTexture texture = loadImageTexture(target.renderer(), png.data(), lengthOf(png));
    // The query and copy below need a real texture, so a null one ends the test.
    ASSERT_NE(texture, nullptr);
    Uint32 format = 0;
    int width = 0, height = 0;
    SDL_QueryTexture(texture.get(), &format, nullptr, &width, &height);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 4);
    EXPECT_EQ(SDL_ISPIXELFORMAT_ALPHA(format), c.alpha) << SDL_GetPixelFormatName(format);
    // Null rectangles stretch the 4 x 4 image over the whole 8 x 8 target, so the pixel at 3, 3 is
    // covered. The image has one colour, so scaling can't alter it.
    SDL_RenderCopy(target.renderer(), texture.get(), nullptr, nullptr);
    EXPECT_EQ(target.read().at(3, 3), c.onWhite);
  }
}

}  // namespace

}  // namespace veltra
