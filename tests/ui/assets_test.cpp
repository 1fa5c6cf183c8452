// The committed images are what the generator draws, and what is embedded is
// what is committed.

#include <gtest/gtest.h>
#include <stb_image.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

const std::string kAssets = std::string(VELTRA_SOURCE_DIR) + "/assets/";

std::string bytesOf(const unsigned char* data, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

struct Asset {
  const char* file;
  const unsigned char* embedded;
  std::size_t length;
};

const Asset kImages[] = {
    {"icon_48.png", assets::kIcon48Png, assets::kIcon48PngSize},
    {"icon_96.png", assets::kIcon96Png, assets::kIcon96PngSize},
    {"progress_filled_cap.png", assets::kProgressFilledCapPng, assets::kProgressFilledCapPngSize},
    {"progress_filled_body.png", assets::kProgressFilledBodyPng,
     assets::kProgressFilledBodyPngSize},
    {"progress_empty_cap.png", assets::kProgressEmptyCapPng, assets::kProgressEmptyCapPngSize},
    {"progress_empty_body.png", assets::kProgressEmptyBodyPng, assets::kProgressEmptyBodyPngSize},
};

// Not embedded: the macOS application bundle's icon is made from these.
const int kAppIconSizes[] = {16, 32, 64, 128, 256, 512, 1024};

std::string appIconFile(int size) {
  return "app_icon_" + std::to_string(size) + ".png";
}

TEST(AssetsTest, GeneratorReproducesTheCommittedImagesByteForByte) {
  TempDir dir;
  const ProcessResult run = runProcess({VELTRA_DRAW_ASSETS, dir.path()}, {});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Asset& image : kImages) {
    EXPECT_EQ(readFile(dir / image.file), readFile(kAssets + image.file)) << image.file;
  }
  for (const int size : kAppIconSizes) {
    EXPECT_EQ(readFile(dir / appIconFile(size)), readFile(kAssets + appIconFile(size))) << size;
  }
}

TEST(AssetsTest, EmbeddedBytesAreTheCommittedFiles) {
  for (const Asset& image : kImages)
    EXPECT_EQ(bytesOf(image.embedded, image.length), readFile(kAssets + image.file)) << image.file;

  const std::string font = readFile(kAssets + "Inter-SemiBold.otf");
  ASSERT_EQ(assets::kFontSemiBoldSize, font.size());
  std::vector<unsigned char> inflated(font.size());
  uLongf length = static_cast<uLongf>(inflated.size());
  ASSERT_EQ(uncompress(inflated.data(), &length, assets::kFontSemiBold,
                       static_cast<uLong>(assets::kFontSemiBoldCompressedSize)),
            Z_OK);
  EXPECT_EQ(length, font.size());
  EXPECT_EQ(bytesOf(inflated.data(), inflated.size()), font);
  EXPECT_LT(assets::kFontSemiBoldCompressedSize, font.size());
}

// The PNG colour type (IHDR byte 25) and the palette's entry count.
struct PngKind {
  int colourType;
  int paletteEntries;
};

PngKind kindOf(const std::string& png) {
  PngKind kind{static_cast<unsigned char>(png.at(25)), 0};
  const std::size_t palette = png.find("PLTE");
  if (palette != std::string::npos) {
    const auto* length = reinterpret_cast<const unsigned char*>(png.data() + palette - 4);
    kind.paletteEntries =
        ((length[0] << 24) | (length[1] << 16) | (length[2] << 8) | length[3]) / 3;
  }
  return kind;
}

// Decoded pixels in the file's own channel count.
struct Pixels {
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> data;
  const unsigned char* at(int x, int y) const { return &data[(y * width + x) * channels]; }
};

Pixels decode(const std::string& png) {
  Pixels pixels;
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                              static_cast<int>(png.size()), &pixels.width,
                                              &pixels.height, &pixels.channels, 0);
  if (!data) return pixels;
  pixels.data.assign(data, data + pixels.width * pixels.height * pixels.channels);
  stbi_image_free(data);
  return pixels;
}

TEST(AssetsTest, ImagesHaveTheirSizesAndKinds) {
  struct Case {
    const char* file;
    int size, height, colourType, paletteEntries, channels;
  } cases[] = {
      {"icon_48.png", 48, 48, 6, 0, 4},
      {"icon_96.png", 96, 96, 6, 0, 4},
      {"progress_filled_cap.png", 8, 16, 6, 0, 4},
      {"progress_filled_body.png", 8, 16, 3, 2, 3},  // a two-entry palette, no transparency
      {"progress_empty_cap.png", 8, 16, 6, 0, 4},
      {"progress_empty_body.png", 8, 16, 2, 0, 3},  // RGB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string png = readFile(kAssets + c.file);
    const PngKind kind = kindOf(png);
    EXPECT_EQ(kind.colourType, c.colourType);
    EXPECT_EQ(kind.paletteEntries, c.paletteEntries);
    const Pixels pixels = decode(png);
    EXPECT_EQ(pixels.width, c.size);
    EXPECT_EQ(pixels.height, c.height);
    EXPECT_EQ(pixels.channels, c.channels);
  }
}

// Each size of the application icon: RGBA at its size, transparent outside
// the rounded tile, white on the tile, dark on the mark at its centre line.
TEST(AssetsTest, ApplicationIconsAreTheMarkOnAWhiteTile) {
  for (const int size : kAppIconSizes) {
    SCOPED_TRACE(size);
    const std::string png = readFile(kAssets + appIconFile(size));
    EXPECT_EQ(kindOf(png).colourType, 6);
    const Pixels icon = decode(png);
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    ASSERT_EQ(icon.channels, 4);
    const auto rgba = [&](double x, double y) {
      const unsigned char* p = icon.at(static_cast<int>(x * size), static_cast<int>(y * size));
      return std::vector<int>(p, p + 4);
    };
    EXPECT_EQ(rgba(0.0, 0.0)[3], 0) << "the canvas corner";
    EXPECT_EQ(rgba(0.12, 0.12)[3], 0) << "outside the tile's rounded corner";
    EXPECT_EQ(rgba(0.15, 0.5), (std::vector<int>{255, 255, 255, 255})) << "the tile";
    // The point of the "V" lies on the vertical centre line, below the
    // middle; at 16 pixels its edges blur it to a dark grey.
    const std::vector<int> mark = rgba(0.5, 0.6);
    EXPECT_LT(mark[0], 64) << "the mark";
    EXPECT_EQ(mark[3], 255) << "the mark";
  }
}

TEST(AssetsTest, BarPiecesHaveTheirColours) {
  const Pixels emptyBody = decode(readFile(kAssets + "progress_empty_body.png"));
  const int rows[16] = {0x62, 0x9D, 0xCD, 0xED, 0xFD, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFD, 0xED, 0xCD, 0x9D, 0x62};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(emptyBody.at(x, y)[c], rows[y]) << x << "," << y;

  const Pixels filledBody = decode(readFile(kAssets + "progress_filled_body.png"));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(std::vector<int>(filledBody.at(x, y), filledBody.at(x, y) + 3),
                (std::vector<int>{0x25, 0x63, 0xEB}));

  // Both caps: a quarter circle of about 6 pixels at the left corners, opaque
  // at the right edge and along the middle rows.
  for (const char* file : {"progress_filled_cap.png", "progress_empty_cap.png"}) {
    SCOPED_TRACE(file);
    const Pixels cap = decode(readFile(kAssets + file));
    EXPECT_EQ(cap.at(0, 0)[3], 0);
    EXPECT_EQ(cap.at(0, 15)[3], 0);
    EXPECT_EQ(cap.at(1, 0)[3], 0);
    EXPECT_LT(cap.at(0, 2)[3], 128);
    EXPECT_EQ(cap.at(0, 8)[3], 255);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(cap.at(7, y)[3], 255) << y;
  }
  const Pixels filledCap = decode(readFile(kAssets + "progress_filled_cap.png"));
  EXPECT_EQ(std::vector<int>(filledCap.at(7, 0), filledCap.at(7, 0) + 4),
            (std::vector<int>{0x25, 0x63, 0xEB, 255}));
  // The empty cap is dark at the rim and white in the middle towards the right.
  const Pixels emptyCap = decode(readFile(kAssets + "progress_empty_cap.png"));
  EXPECT_GE(emptyCap.at(0, 8)[0], 0x30);
  EXPECT_LE(emptyCap.at(0, 8)[0], 0x70);
  EXPECT_EQ(emptyCap.at(7, 8)[0], 0xFF);
  EXPECT_LT(emptyCap.at(7, 0)[0], 0x70);
}

}  // namespace

}  // namespace veltra
