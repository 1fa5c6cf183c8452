#include "ui/progress_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "assets/embedded_assets.h"
#include "tests/ui/render_target.h"
#include "ui/image_texture.h"

namespace veltra {

namespace {

// The blue of the filled part, #2563EB.
bool isBlue(const Image::Pixel& p) {
  return p.r == 0x25 && p.g == 0x63 && p.b == 0xEB;
}

// A piece of the bar as the test expects it: a texture (whole or its left
// part) copied to a rectangle, possibly mirrored.
struct Piece {
  enum Kind { kFilledCap, kFilledBody, kEmptyCap, kEmptyBody } kind;
  SDL_Rect destination;
  int sourceWidth = 0;  // 0: the whole texture
  bool mirrored = false;
};

// Draws expected bars with the same images through plain SDL copies, so a
// bar can be compared pixel for pixel with the pieces listed in a test.
class ReferenceBar {
 public:
  explicit ReferenceBar(SDL_Renderer* renderer) : renderer(renderer) {
    textures[Piece::kFilledCap] =
        load(assets::kProgressFilledCapPng, assets::kProgressFilledCapPngSize);
    textures[Piece::kFilledBody] =
        load(assets::kProgressFilledBodyPng, assets::kProgressFilledBodyPngSize);
    textures[Piece::kEmptyCap] =
        load(assets::kProgressEmptyCapPng, assets::kProgressEmptyCapPngSize);
    textures[Piece::kEmptyBody] =
        load(assets::kProgressEmptyBodyPng, assets::kProgressEmptyBodyPngSize);
  }
  // The empty track of a bar `height` 7: 3-pixel caps and the body between
  // them. The body's columns are all alike, so one stretched copy looks
  // exactly like its 3-pixel tiles.
  void drawTrack(int x, int y, int width, Uint8 alpha) {
    SDL_SetTextureAlphaMod(textures[Piece::kEmptyCap].get(), alpha);
    SDL_SetTextureAlphaMod(textures[Piece::kEmptyBody].get(), alpha);
    draw({{Piece::kEmptyBody, {x + 3, y, width - 6, 7}},
          {Piece::kEmptyCap, {x, y, 3, 7}},
          {Piece::kEmptyCap, {x + width - 3, y, 3, 7}, 0, true}});
  }

  void draw(const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces) {
      const SDL_Rect source{0, 0, piece.sourceWidth ? piece.sourceWidth : 8, 16};
      SDL_RenderCopyEx(renderer, textures[piece.kind].get(), &source, &piece.destination, 0,
                       nullptr, piece.mirrored ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE);
    }
  }

 private:
  SdlTexture load(const unsigned char* png, std::size_t length) {
    SdlTexture texture = loadImageTexture(renderer, png, static_cast<std::int32_t>(length));
    SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
    return texture;
  }

  SDL_Renderer* renderer;
  SdlTexture textures[4];
};

class ProgressBarTest : public ::testing::Test {
 protected:
  // The bar as the installer draws it: x 103, y 89, 345 x 7, track at opacity 51.
  Image drawInstallerBar() {
    target.clear();
    bar.draw(target.renderer(), 103, 89, 345, 7, 51);
    return target.read();
  }
  Image drawReference(const std::vector<Piece>& filled, int x = 103, int y = 89, int width = 345,
                      Uint8 alpha = 51) {
    target.clear();
    reference.drawTrack(x, y, width, alpha);
    reference.draw(filled);
    return target.read();
  }
  // The columns of the middle row that show the filled blue, as [first, last].
  static std::pair<int, int> blueColumns(const Image& image, int row) {
    int first = -1, last = -1;
    for (int x = 0; x < image.pixelWidth; ++x) {
      if (!isBlue(image.at(x, row))) continue;
      if (first < 0) first = x;
      last = x;
    }
    return {first, last};
  }

  RenderTarget target{500, 140};
  ReferenceBar reference{target.renderer()};
  ProgressBar bar;
};

TEST_F(ProgressBarTest, NewBarShowsTheEmptyTrackAlone) {
  const Image image = drawInstallerBar();
  EXPECT_EQ(image, drawReference({}));
  // The track spans x 103 to 447 and y 89 to 95.
  const SDL_Rect ink = image.inkBounds();
  EXPECT_EQ(ink.x, 103);
  EXPECT_EQ(ink.x + ink.w - 1, 447);
  EXPECT_EQ(ink.y, 89);
  EXPECT_EQ(ink.y + ink.h - 1, 95);
  EXPECT_EQ(blueColumns(image, 92).first, -1);
}

TEST_F(ProgressBarTest, InstallerBarAtWorkedValues) {
  struct Case {
    const char* what;
    float start, end, fraction;
    std::vector<Piece> filled;
    int lastBlue;  // x + N - 1
  } cases[] = {
      {"value 0.5: N 172, body 106 to 272 (55 tiles of 3 and one of 1), mirrored cap at 272",
       0,
       1,
       0.5f,
       {{Piece::kFilledBody, {106, 89, 166, 7}},
        {Piece::kFilledCap, {103, 89, 3, 7}},
        {Piece::kFilledCap, {272, 89, 3, 7}, 0, true}},
       274},
      {"extraction stage at fraction 0.5: value 0.75, N 258",
       0.5f,
       1,
       0.5f,
       {{Piece::kFilledBody, {106, 89, 252, 7}},
        {Piece::kFilledCap, {103, 89, 3, 7}},
        {Piece::kFilledCap, {358, 89, 3, 7}, 0, true}},
       360},
      {"full: N 345, the mirrored cap at 445",
       0,
       1,
       1,
       {{Piece::kFilledBody, {106, 89, 339, 7}},
        {Piece::kFilledCap, {103, 89, 3, 7}},
        {Piece::kFilledCap, {445, 89, 3, 7}, 0, true}},
       447},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bar.setRange(c.start, c.end, c.fraction);
    const Image image = drawInstallerBar();
    EXPECT_EQ(image, drawReference(c.filled));
    EXPECT_EQ(blueColumns(image, 92), std::make_pair(103, c.lastBlue));
  }
}

TEST_F(ProgressBarTest, FilledWidthsAroundTheCapWidth) {
  // A bar 256 wide at x 20, y 10: a value of n / 256 fills exactly n pixels.
  struct Case {
    int filled;
    std::vector<Piece> pieces;
  } cases[] = {
      {0, {}},  // no filled part at all
      // Below the cap width: the left part of the cap at the cap's scale.
      {1, {{Piece::kFilledCap, {20, 10, 1, 7}, 2}}},
      {2, {{Piece::kFilledCap, {20, 10, 2, 7}, 5}}},
      // The cap width: a whole left cap only.
      {3, {{Piece::kFilledCap, {20, 10, 3, 7}}}},
      // Between one and two cap widths: a narrower mirrored cap at x + N - 3.
      {4, {{Piece::kFilledCap, {20, 10, 3, 7}}, {Piece::kFilledCap, {21, 10, 1, 7}, 2, true}}},
      {5, {{Piece::kFilledCap, {20, 10, 3, 7}}, {Piece::kFilledCap, {22, 10, 2, 7}, 5, true}}},
      // Two cap widths: both caps whole, no body.
      {6, {{Piece::kFilledCap, {20, 10, 3, 7}}, {Piece::kFilledCap, {23, 10, 3, 7}, 0, true}}},
      // One more: a body tile 1 wide.
      {7,
       {{Piece::kFilledBody, {23, 10, 1, 7}},
        {Piece::kFilledCap, {20, 10, 3, 7}},
        {Piece::kFilledCap, {24, 10, 3, 7}, 0, true}}},
      {256,
       {{Piece::kFilledBody, {23, 10, 250, 7}},
        {Piece::kFilledCap, {20, 10, 3, 7}},
        {Piece::kFilledCap, {273, 10, 3, 7}, 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filled);
    const float value = static_cast<float>(c.filled) / 256;
    bar.setRange(value, value, 0);
    target.clear();
    bar.draw(target.renderer(), 20, 10, 256, 7, 255);
    const Image image = target.read();
    EXPECT_EQ(image, drawReference(c.pieces, 20, 10, 256, 255));
  }
}

TEST_F(ProgressBarTest, FractionThatIsNotANumberShowsNoFilledPart) {
  bar.setRange(0.5f, 1, 0);
  bar.setFraction(std::numeric_limits<float>::quiet_NaN());  // 0 bytes of 0
  EXPECT_TRUE(std::isnan(bar.fraction()));
  EXPECT_EQ(drawInstallerBar(), drawReference({}));
}

TEST_F(ProgressBarTest, SetFractionClampsAndSetRangeDoesNot) {
  struct Case {
    float given, stored;
  } cases[] = {
      {-0.2f, 0},
      {1.7f, 1},
      {0.25f, 0.25f},
      {std::numeric_limits<float>::infinity(), 1},  // some bytes of a total of 0
      {-std::numeric_limits<float>::infinity(), 0},
  };
  for (const Case& c : cases) {
    bar.setFraction(c.given);
    EXPECT_EQ(bar.fraction(), c.stored) << c.given;
  }
  bar.setRange(-0.5f, 2, 3);
  EXPECT_EQ(bar.start(), -0.5f);
  EXPECT_EQ(bar.end(), 2);
  EXPECT_EQ(bar.fraction(), 3);
}

TEST_F(ProgressBarTest, BarTooLowForAnyPieceDrawsNothingAndEnds) {
  bar.setRange(0, 1, 1);
  for (int height : {1, 0}) {
    target.clear();
    bar.draw(target.renderer(), 103, 89, 345, height, 51);
    EXPECT_EQ(target.read().inkBounds().w, 0) << height;
  }
}

TEST_F(ProgressBarTest, ReleaseIsIdempotentAndTheNextDrawLoadsAgain) {
  bar.release();  // never drawn
  bar.setRange(0, 1, 0.5f);
  const Image drawn = drawInstallerBar();
  bar.release();
  bar.release();
  EXPECT_EQ(drawInstallerBar(), drawn);
}

}  // namespace

}  // namespace veltra
