#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "tests/support/expect_failure.h"
#include "tests/ui/render_target.h"
#include "ui/font_semi_bold.h"

namespace veltra {

namespace {

constexpr std::uint32_t kBlack = 0xFF000000;

std::vector<unsigned char> embeddedStream() {
  return {assets::kFontSemiBold, assets::kFontSemiBold + assets::kFontSemiBoldCompressedSize};
}

// The embedded font from a stream that a test may damage; counts its loads.
class TestFont : public FontBase {
 public:
  void loadData(FontData& data) override {
    ++loads;
    data.setCompressed(stream.data(), stream.size(), length);
  }

  std::vector<unsigned char> stream = embeddedStream();
  std::size_t length = assets::kFontSemiBoldSize;
  int loads = 0;
};

class FontTest : public ::testing::Test {
 protected:
  Image drawWithAtlas(const std::vector<std::pair<const char32_t*, float>>& pieces, float y = 40) {
    target.clear();
    FontAtlas& atlas = font.atlasForSize(target.renderer(), 16);
    for (const auto& piece : pieces)
      atlas.draw(target.renderer(), kBlack, piece.first, piece.second, y);
    return target.read();
  }

  RenderTarget target{200, 60};
  FontSemiBold font;
};

TEST_F(FontTest, AtlasAt16PixelsIs2048SquareAndBuiltOncePerSize) {
  FontAtlas& atlas = font.atlasForSize(target.renderer(), 16);
  Uint32 format = 0;
  int access = 0, width = 0, height = 0;
  ASSERT_EQ(SDL_QueryTexture(atlas.texture(), &format, &access, &width, &height), 0);
  EXPECT_EQ(width, 2048);
  EXPECT_EQ(height, 2048);
  EXPECT_EQ(format, SDL_PIXELFORMAT_ABGR8888);
  SDL_BlendMode blend;
  SDL_GetTextureBlendMode(atlas.texture(), &blend);
  EXPECT_EQ(blend, SDL_BLENDMODE_BLEND);

  font.drawText(target.renderer(), kBlack, 10, 40, 16, U"Hello");
  EXPECT_EQ(&font.atlasForSize(target.renderer(), 16), &atlas);
  EXPECT_EQ(atlas.texture(), font.findAtlasForTesting(16)->texture());

  // Another size has its own atlas (12 rather than 17, which takes a 4096 square).
  EXPECT_EQ(font.findAtlasForTesting(12), nullptr);
  font.drawText(target.renderer(), kBlack, 10, 40, 12, U"Hello");
  ASSERT_NE(font.findAtlasForTesting(12), nullptr);
  EXPECT_NE(font.findAtlasForTesting(12), font.findAtlasForTesting(16));
  EXPECT_EQ(&font.atlasForSize(target.renderer(), 16), &atlas);
}

TEST_F(FontTest, EmptyStringBuildsTheAtlasSetsTheColourAndCopiesNothing) {
  font.drawText(target.renderer(), 0x80FF2010, 10, 40, 16, U"");
  const FontAtlas* atlas = font.findAtlasForTesting(16);
  ASSERT_NE(atlas, nullptr);
  Uint8 r, g, b, a;
  SDL_GetTextureColorMod(atlas->texture(), &r, &g, &b);
  SDL_GetTextureAlphaMod(atlas->texture(), &a);
  EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{0x10, 0x20, 0xFF, 0x80}));
  EXPECT_EQ(target.read().inkBounds().w, 0);
}

TEST_F(FontTest, KerningMovesTheSecondCharacterByThePairValueTimesScale) {
  FontAtlas& atlas = font.atlasForSize(target.renderer(), 16);
  FontData data;
  data.setCompressed(assets::kFontSemiBold, assets::kFontSemiBoldCompressedSize,
                     assets::kFontSemiBoldSize);
  const int kern = stbtt_GetCodepointKernAdvance(data.info(), 'A', 'V');
  ASSERT_NE(kern, 0) << "the font should kern A and V";
  EXPECT_FLOAT_EQ(atlas.scale(), stbtt_ScaleForPixelHeight(data.info(), 16));

  float kerned = 20;
  kerned += atlas.glyph('A').xadvance;
  const float plain = kerned;
  kerned += static_cast<float>(kern) * atlas.scale();

  const Image pair = drawWithAtlas({{U"AV", 20}});
  EXPECT_EQ(pair, drawWithAtlas({{U"A", 20}, {U"V", kerned}}));
  EXPECT_NE(pair, drawWithAtlas({{U"A", 20}, {U"V", plain}}));
  // A single character never moves by kerning.
  EXPECT_EQ(drawWithAtlas({{U"V", 20}}), drawWithAtlas({{U"V", 20}}));
  EXPECT_NE(drawWithAtlas({{U"V", 20}}).inkBounds().x, 0);
}

TEST_F(FontTest, CharactersOutsideTheRangeAreDrawnAndKernedAsQuestionMarks) {
  const Image expected = drawWithAtlas({{U"A?V", 20}});
  struct Case {
    const char32_t* text;
    const char* what;
  } cases[] = {
      {U"A\tV", "a tab, below the range"},
      {U"A\u2026V", "an ellipsis, above the range"},
      {U"A\u4E2DV", "a CJK ideograph"},
      {U"A\u024FV", "the first code point after the range"},
      {U"A\U0010FFFFV", "the last code point"},
  };
  for (const Case& c : cases) EXPECT_EQ(drawWithAtlas({{c.text, 20}}), expected) << c.what;
  // Above 0x7FFFFFFF as a signed value is negative, still outside the range.
  const char32_t negative[] = {U'A', static_cast<char32_t>(0x80000000u), U'V', 0};
  EXPECT_EQ(drawWithAtlas({{negative, 20}}), expected);
  // The last code point inside the range is its own glyph.
  EXPECT_NE(drawWithAtlas({{U"A\u024EV", 20}}), expected);
}

TEST_F(FontTest, CodePointsTheFontLacksShareItsMissingGlyphShape) {
  FontData data;
  data.setCompressed(assets::kFontSemiBold, assets::kFontSemiBoldCompressedSize,
                     assets::kFontSemiBoldSize);
  std::vector<char32_t> missing;
  for (char32_t c = 32; c < 32 + 559; ++c)
    if (stbtt_FindGlyphIndex(data.info(), static_cast<int>(c)) == 0) missing.push_back(c);
  ASSERT_GE(missing.size(), 2u) << "the control characters U+007F to U+009F have no glyphs";

  const FontAtlas& atlas = font.atlasForSize(target.renderer(), 16);
  auto rect = [&](char32_t c) {
    const stbtt_packedchar& g = atlas.glyph(c);
    return std::vector<int>{g.x0, g.y0, g.x1, g.y1};
  };
  for (char32_t c : missing) EXPECT_EQ(rect(c), rect(missing.front())) << std::hex << c;
  EXPECT_NE(rect(missing.front()), rect('?'));
  EXPECT_GT(rect(missing.front())[2], rect(missing.front())[0]) << "a visible shape";
}

// The atlas's texture as it stands, a texel a pixel: white where a glyph
// has been rasterised, with its coverage as alpha.
Image texelsOf(RenderTarget& square, SDL_Texture* texture) {
  SDL_SetRenderDrawBlendMode(square.renderer(), SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(square.renderer(), 0, 0, 0, 0);
  SDL_RenderClear(square.renderer());
  SDL_BlendMode blend = SDL_BLENDMODE_NONE;
  SDL_GetTextureBlendMode(texture, &blend);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureColorMod(texture, 255, 255, 255);
  SDL_SetTextureAlphaMod(texture, 255);
  EXPECT_EQ(SDL_RenderCopy(square.renderer(), texture, nullptr, nullptr), 0) << SDL_GetError();
  SDL_SetTextureBlendMode(texture, blend);
  return square.read();
}

// Every glyph is rasterised when it is first drawn, into the cell, with the
// record and with exactly the pixels that stb_truetype's own packing and
// rasterisation of the whole square give it, so that every frame is the
// one the whole square drew.
TEST(FontAtlasTest, GlyphsDrawnOnDemandAreTheWholeSquaresOwn) {
  FontData data;
  data.setCompressed(assets::kFontSemiBold, assets::kFontSemiBoldCompressedSize,
                     assets::kFontSemiBoldSize);
  constexpr int kSide = 2048, kFirst = 32, kCount = 559;
  std::vector<unsigned char> expected(static_cast<std::size_t>(kSide) * kSide);
  std::vector<stbtt_packedchar> records(kCount);
  stbtt_pack_context context;
  ASSERT_TRUE(stbtt_PackBegin(&context, expected.data(), kSide, kSide, 0, 1, nullptr));
  stbtt_PackSetOversampling(&context, 8, 8);
  ASSERT_TRUE(stbtt_PackFontRange(&context, data.bytes(), 0, 16, kFirst, kCount, records.data()));
  stbtt_PackEnd(&context);

  RenderTarget square(kSide, kSide);
  FontSemiBold font;
  FontAtlas& atlas = font.atlasForSize(square.renderer(), 16);
  for (char32_t c = kFirst; c < kFirst + kCount; ++c) {
    const stbtt_packedchar& got = atlas.glyph(c);
    const stbtt_packedchar& want = records[c - kFirst];
    EXPECT_EQ((std::vector<int>{got.x0, got.y0, got.x1, got.y1}),
              (std::vector<int>{want.x0, want.y0, want.x1, want.y1}))
        << std::hex << c;
    EXPECT_EQ((std::vector<float>{got.xoff, got.yoff, got.xoff2, got.yoff2, got.xadvance}),
              (std::vector<float>{want.xoff, want.yoff, want.xoff2, want.yoff2, want.xadvance}))
        << std::hex << c;
  }

  // Laid out, nothing is rasterised yet; a text brings its own glyphs alone.
  auto inked = [](const Image& texels) {
    std::vector<SDL_Point> points;
    for (int y = 0; y < texels.pixelHeight; ++y)
      for (int x = 0; x < texels.pixelWidth; ++x)
        if (texels.at(x, y).a != 0) points.push_back({x, y});
    return points;
  };
  EXPECT_TRUE(inked(texelsOf(square, atlas.texture())).empty());
  atlas.draw(square.renderer(), kBlack, U"Hi", 0, 40);
  const auto inside = [&](const SDL_Point& p, char32_t c) {
    const stbtt_packedchar& g = records[c - kFirst];
    return p.x >= g.x0 && p.x < g.x1 && p.y >= g.y0 && p.y < g.y1;
  };
  const std::vector<SDL_Point> hi = inked(texelsOf(square, atlas.texture()));
  EXPECT_FALSE(hi.empty());
  for (const SDL_Point& p : hi)
    EXPECT_TRUE(inside(p, 'H') || inside(p, 'i')) << "ink at " << p.x << ", " << p.y;

  // Every code point drawn: the square is the whole rasterisation's, texel
  // for texel, in the cells and around them.
  std::u32string every;
  for (char32_t c = kFirst; c < kFirst + kCount; ++c) every += c;
  atlas.draw(square.renderer(), kBlack, every.c_str(), 0, 40);
  const Image texels = texelsOf(square, atlas.texture());
  std::size_t differing = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const unsigned char want = expected[static_cast<std::size_t>(y) * kSide + x];
      const Image::Pixel got = texels.at(x, y);
      if (got.a != want || (want != 0 && (got.r & got.g & got.b) != 255)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST_F(FontTest, ColourComesFromAABBGGRRWithAlphaModulation) {
  font.drawText(target.renderer(), kBlack, 20, 40, 16, U"H");
  const Image black = target.read();
  // A pixel inside the stem, fully covered.
  int stemX = -1, stemY = -1;
  for (int y = 0; y < black.pixelHeight && stemX < 0; ++y)
    for (int x = 0; x < black.pixelWidth && stemX < 0; ++x)
      if (black.at(x, y) == Image::Pixel{0, 0, 0, 255}) stemX = x, stemY = y;
  ASSERT_GE(stemX, 0);

  struct Case {
    std::uint32_t colour;
    Image::Pixel expected;  // on white
  } cases[] = {
      {0xFF3D3D3D, {0x3D, 0x3D, 0x3D, 255}},  // the light appearance's status line
      {0xFFC2C2C2, {0xC2, 0xC2, 0xC2, 255}},  // the dark appearance's status line
      {0xFF0000FF, {255, 0, 0, 255}},         // red is the lowest byte
      {0xFFFF0000, {0, 0, 255, 255}},         // blue the third
      {0x800000FF, {255, 127, 127, 255}},     // half transparent red
      {0x00000000, {255, 255, 255, 255}},     // fully transparent
  };
  for (const Case& c : cases) {
    target.clear();
    font.drawText(target.renderer(), c.colour, 20, 40, 16, U"H");
    const Image::Pixel got = target.read().at(stemX, stemY);
    EXPECT_NEAR(got.r, c.expected.r, 1) << std::hex << c.colour;
    EXPECT_NEAR(got.g, c.expected.g, 1) << std::hex << c.colour;
    EXPECT_NEAR(got.b, c.expected.b, 1) << std::hex << c.colour;
  }
}

// The ink rows of `text` drawn at size 16 with the baseline at y 40.
SDL_Rect inkOf(RenderTarget& target, FontSemiBold& font, const char32_t* text) {
  target.clear();
  font.drawText(target.renderer(), kBlack, 20, 40, 16, text);
  return target.read().inkBounds();
}

TEST_F(FontTest, TheYArgumentIsTheBaseline) {
  // A capital H stands on the baseline and rises about 0.60 x 16 = 9.6 pixels.
  const SDL_Rect h = inkOf(target, font, U"H");
  // The glyph rectangles are fractional (with the oversampling's shift of
  // 7/16 pixel up), and the software renderer truncates them, so the edges
  // may land a pixel higher than the outline itself.
  const int lastRow = h.y + h.h - 1;
  EXPECT_GE(lastRow, 38);
  EXPECT_LE(lastRow, 40);
  EXPECT_GE(h.y, 29) << "about 9.6 pixels above the baseline";
  EXPECT_LE(h.y, 31) << "about 9.6 pixels above the baseline";
  EXPECT_GE(h.x, 20);
  // Descenders reach below it.
  const SDL_Rect g = inkOf(target, font, U"g");
  EXPECT_GT(g.y + g.h, 42);
}

TEST(FontLifecycle, ReleaseThenDrawLoadsAndBuildsAgain) {
  RenderTarget target(200, 60);
  TestFont font;
  font.drawText(target.renderer(), kBlack, 10, 40, 16, U"Hi");
  font.drawText(target.renderer(), kBlack, 10, 40, 16, U"Hi");
  EXPECT_EQ(font.loads, 1);

  target.clear();
  font.drawText(target.renderer(), kBlack, 10, 40, 16, U"Hi");
  const Image first = target.read();

  font.release();
  EXPECT_EQ(font.findAtlasForTesting(16), nullptr);
  font.release();  // a second call does nothing

  target.clear();
  font.drawText(target.renderer(), kBlack, 10, 40, 16, U"Hi");
  EXPECT_EQ(font.loads, 2);
  EXPECT_NE(font.findAtlasForTesting(16), nullptr);
  EXPECT_EQ(target.read(), first);
  font.release();
}

TEST(FontLifecycle, DamagedStreamFailsAndTheNextDrawLoadsAgain) {
  struct Case {
    const char* what;
    void (*damage)(TestFont&);
  } cases[] = {
      {"a flipped byte in the middle", [](TestFont& f) { f.stream[f.stream.size() / 2] ^= 0x55; }},
      {"the stream cut in half", [](TestFont& f) { f.stream.resize(f.stream.size() / 2); }},
      {"not a zlib stream", [](TestFont& f) { f.stream.assign(100, 0x42); }},
      {"a declared length one byte short", [](TestFont& f) { --f.length; }},
      {"a declared length one byte long", [](TestFont& f) { ++f.length; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderTarget target(200, 60);
    TestFont font;
    c.damage(font);
    expectFailure([&] { font.drawText(target.renderer(), kBlack, 10, 40, 16, U"Hi"); },
                  "Failed to load font data: Decompress failed");
    EXPECT_EQ(font.findAtlasForTesting(16), nullptr);
    EXPECT_EQ(target.read().inkBounds().w, 0);

    // Nothing half-loaded was kept: the next draw loads from the start.
    font.stream = embeddedStream();
    font.length = assets::kFontSemiBoldSize;
    font.drawText(target.renderer(), kBlack, 10, 40, 16, U"Hi");
    EXPECT_EQ(font.loads, 2);
    EXPECT_NE(target.read().inkBounds().w, 0);
  }
}

TEST(FontDataTest, BytesThatAreNoFontAreRejectedAndLeaveTheHolderEmpty) {
  // A file whose table directory is empty: no character map, no font. (The
  // rasteriser trusts the directory's entries, so they must not point outside.)
  std::vector<unsigned char> bytes(1000, 0);
  FontData data;
  expectFailure([&] { data.setBytes(bytes.data()); }, "Failed to initialize font");
  EXPECT_EQ(data.info(), nullptr);
  EXPECT_EQ(data.bytes(), nullptr);

  // A holder that had a font is empty after a refused one too.
  data.setCompressed(assets::kFontSemiBold, assets::kFontSemiBoldCompressedSize,
                     assets::kFontSemiBoldSize);
  ASSERT_NE(data.info(), nullptr);
  expectFailure([&] { data.setBytes(bytes.data()); }, "Failed to initialize font");
  EXPECT_EQ(data.info(), nullptr);
  EXPECT_EQ(data.bytes(), nullptr);

  // Owned bytes go with the holder even when they are refused (ASan checks the leak).
  std::unique_ptr<unsigned char[]> owned(new unsigned char[1000]());
  expectFailure([&] { data.setBytes(std::move(owned)); }, "Failed to initialize font");
}

TEST(FontDataTest, BorrowedBytesAreReadInPlace) {
  const std::vector<unsigned char> file = [] {
    std::vector<unsigned char> inflated(assets::kFontSemiBoldSize);
    uLongf length = static_cast<uLongf>(inflated.size());
    uncompress(inflated.data(), &length, assets::kFontSemiBold,
               static_cast<uLong>(assets::kFontSemiBoldCompressedSize));
    return inflated;
  }();
  FontData data;
  data.setBytes(file.data());
  EXPECT_EQ(data.bytes(), file.data());
  ASSERT_NE(data.info(), nullptr);
  EXPECT_NE(stbtt_FindGlyphIndex(data.info(), 'A'), 0);
}

TEST(FontDataTest, EmbeddedFontInflatesToTheFontFile) {
  FontData data;
  data.setCompressed(assets::kFontSemiBold, assets::kFontSemiBoldCompressedSize,
                     assets::kFontSemiBoldSize);
  ASSERT_NE(data.info(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.bytes()), 4), "OTTO");
  // The font covers the range except a few control and legacy code points.
  EXPECT_NE(stbtt_FindGlyphIndex(data.info(), 'A'), 0);
  EXPECT_NE(stbtt_FindGlyphIndex(data.info(), 0x24E), 0);
}

}  // namespace

}  // namespace veltra
