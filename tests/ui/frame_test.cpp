// A whole window frame as the installer composes it, drawn with the real
// font, icons and bar on the opaque white of a frame without the compositor.
// The pictures are left in the build folder (frame_scale1.png,
// frame_scale2.png) for a look at the result.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/ui/render_target.h"
#include "ui/font_semi_bold.h"
#include "ui/icon48.h"
#include "ui/icon96.h"
#include "ui/progress_bar.h"

namespace {

constexpr std::uint32_t kLightStatusColour = 0xFF3D3D3D;

struct FrameCase {
  int scale;
  const char* file;
};

void PrintTo(const FrameCase& frame, std::ostream* out) {
  *out << "scale " << frame.scale;
}

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, DownloadingAtHalfTheBar) {
  const int scale = GetParam().scale;
  RenderTarget target(500 * scale, 140 * scale);
  FontSemiBold font;
  ProgressBar progressBar;
  Icon96 icon96;
  Icon48 icon48;
  SDL_Renderer* renderer = target.renderer();

  SDL_RenderSetScale(renderer, static_cast<float>(scale), static_cast<float>(scale));
  progressBar.setRange(0, 1, 0.5f);
  float scaleX = 0, scaleY = 0;
  SDL_RenderGetScale(renderer, &scaleX, &scaleY);
  if (scaleX > 1.5f && scaleY > 1.5f)
    icon96.draw(renderer, 28, 53, 48, 48);
  else
    icon48.draw(renderer, 28, 53);
  progressBar.draw(renderer, 103, 89, 345, 7, 51);
  font.drawText(renderer, kLightStatusColour, 103, 71, 16, U"Downloading...");
  const Image frame = target.read();
  frame.savePng(std::string(VELTRA_TEST_OUTPUT_DIR) + "/" + GetParam().file);

  // Only the density's own icon was loaded.
  EXPECT_EQ(icon96.texture() != nullptr, scale == 2);
  EXPECT_EQ(icon48.texture() != nullptr, scale == 1);

  // In device pixels: the icon in its square, the status line's ink between
  // the icon and the right end of the bar and above the bar, and the bar
  // filled from 103 to 274 on its middle row.
  auto ink = [&](int left, int top, int right, int bottom) {
    Image part;
    part.width = (right - left) * scale;
    part.height = (bottom - top) * scale;
    for (int y = top * scale; y < bottom * scale; ++y)
      for (int x = left * scale; x < right * scale; ++x) {
        const Image::Pixel p = frame.at(x, y);
        part.rgba.insert(part.rgba.end(), {p.r, p.g, p.b, p.a});
      }
    SDL_Rect bounds = part.inkBounds();
    bounds.x += left * scale;
    bounds.y += top * scale;
    return bounds;
  };
  const SDL_Rect icon = ink(0, 0, 100, 140);
  EXPECT_GE(icon.x, 28 * scale);
  EXPECT_GE(icon.y, 53 * scale);
  EXPECT_LE(icon.x + icon.w, 76 * scale);
  EXPECT_LE(icon.y + icon.h, 101 * scale);

  const SDL_Rect text = ink(100, 0, 500, 80);
  EXPECT_GE(text.x, 103 * scale);
  EXPECT_NEAR(text.y, (71 - 12) * scale, 2 * scale) << "the capital D and the dots' tops";
  EXPECT_LE(text.y + text.h, 76 * scale) << "the g's descender";
  EXPECT_LT(text.x + text.w, 250 * scale);
  EXPECT_EQ(frame.at(104 * scale, 66 * scale).r, frame.at(104 * scale, 66 * scale).g);

  const int middleRow = 92 * scale;
  EXPECT_EQ(frame.at(103 * scale + 1, middleRow), (Image::Pixel{0x25, 0x63, 0xEB, 255}));
  EXPECT_EQ(frame.at(275 * scale - 1, middleRow), (Image::Pixel{0x25, 0x63, 0xEB, 255}));
  EXPECT_NE(frame.at(275 * scale, middleRow), (Image::Pixel{0x25, 0x63, 0xEB, 255}));
  EXPECT_FALSE(frame.isWhite(447 * scale, middleRow)) << "the track's right end";
  EXPECT_TRUE(frame.isWhite(448 * scale, middleRow));

  font.release();
  progressBar.release();
  icon96.release();
  icon48.release();
}

INSTANTIATE_TEST_SUITE_P(Scales, FrameTest,
                         ::testing::Values(FrameCase{1, "frame_scale1.png"},
                                           FrameCase{2, "frame_scale2.png"}),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                           return "Scale" + std::to_string(info.param.scale);
                         });

}  // namespace
