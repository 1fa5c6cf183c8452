// Draws the product icon, the application icon (the same mark on the tile of
// a macOS application, at each size the system asks for) and the four
// progress bar pieces, and writes them as PNG files into the folder given on
// the command line:
//
//   veltra-draw-assets <folder>
//
// The committed images in assets/ are this program's output. Every shape is
// sampled on a fixed grid with exact double arithmetic (no trigonometry), and
// the PNG encoder writes no time or text chunks, so a run reproduces the
// committed files byte for byte.

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "tools/assets/png_writer.h"

namespace {

// Samples per pixel along each axis; coverage is the share of samples inside.
constexpr int kSamples = 16;

struct Point {
  double x;
  double y;
};

double squaredDistance(Point a, Point b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// Whether p lies within `radius` of the segment from a to b (a stroke with round ends).
bool onStroke(Point p, Point a, Point b, double radius) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return squaredDistance(p, {a.x + t * dx, a.y + t * dy}) <= radius * radius;
}

// The Veltra mark on the unit square: a ring around a "V" of two round-ended
// strokes.
bool insideMark(Point p) {
  const double ring = squaredDistance(p, {0.5, 0.5});
  if (ring >= 0.40 * 0.40 && ring <= 0.47 * 0.47) return true;
  const Point bottom{0.5, 0.70};
  return onStroke(p, {0.32, 0.33}, bottom, 0.06) || onStroke(p, {0.68, 0.33}, bottom, 0.06);
}

std::uint8_t toByte(double value) {
  return static_cast<std::uint8_t>(std::floor(value + 0.5));
}

// The mark in black on transparent; the alpha is the covered share of each pixel.
PngImage drawIcon(int size) {
  PngImage image{size, size, PngColour::kRgba, {}, {}};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int covered = 0;
      for (int j = 0; j < kSamples; ++j)
        for (int i = 0; i < kSamples; ++i)
          covered +=
              insideMark({(x + (i + 0.5) / kSamples) / size, (y + (j + 0.5) / kSamples) / size});
      image.pixels.insert(image.pixels.end(),
                          {0, 0, 0, toByte(covered * 255.0 / (kSamples * kSamples))});
    }
  }
  return image;
}

// The application icon on the unit square, as macOS draws its icons: a white
// rounded square of 824/1024 of the canvas with corners of radius 185/1024,
// centred, and the mark inside it at kAppMarkScale of the canvas.
constexpr double kTileInset = 100.0 / 1024;
constexpr double kTileRadius = 185.0 / 1024;
constexpr double kAppMarkScale = 0.62;

bool insideTile(Point p) {
  const double low = kTileInset + kTileRadius;
  const double high = 1 - kTileInset - kTileRadius;
  const Point nearest{p.x < low ? low : (p.x > high ? high : p.x),
                      p.y < low ? low : (p.y > high ? high : p.y)};
  if (p.x < kTileInset || p.x > 1 - kTileInset || p.y < kTileInset || p.y > 1 - kTileInset)
    return false;
  return squaredDistance(p, nearest) <= kTileRadius * kTileRadius;
}

// The mark in black on the white tile, on transparent; each pixel's colour
// is the mean of its samples on the tile, its alpha the tile's coverage.
PngImage drawAppIcon(int size) {
  PngImage image{size, size, PngColour::kRgba, {}, {}};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int onTile = 0;
      int onMark = 0;
      for (int j = 0; j < kSamples; ++j) {
        for (int i = 0; i < kSamples; ++i) {
          const Point p{(x + (i + 0.5) / kSamples) / size, (y + (j + 0.5) / kSamples) / size};
          if (!insideTile(p)) continue;
          ++onTile;
          if (insideMark({(p.x - 0.5) / kAppMarkScale + 0.5, (p.y - 0.5) / kAppMarkScale + 0.5}))
            ++onMark;
        }
      }
      const std::uint8_t grey = onTile ? toByte(255.0 * (onTile - onMark) / onTile) : 0xFF;
      image.pixels.insert(image.pixels.end(),
                          {grey, grey, grey, toByte(onTile * 255.0 / (kSamples * kSamples))});
    }
  }
  return image;
}

// The sizes of a macOS icon set: 16 to 512 points, each also at twice the
// density.
constexpr int kAppIconSizes[] = {16, 32, 64, 128, 256, 512, 1024};

// Bar pieces are 8 x 16. The cap's left end is rounded with a quarter circle
// of this radius at the top and bottom corners; its right edge joins the body.
constexpr int kPieceWidth = 8;
constexpr int kPieceHeight = 16;
constexpr double kCapRadius = 6;
const Point kTopCorner{kCapRadius, kCapRadius};
const Point kBottomCorner{kCapRadius, kPieceHeight - kCapRadius};

bool insideCap(Point p) {
  if (p.x >= kCapRadius) return true;
  if (p.y < kTopCorner.y) return squaredDistance(p, kTopCorner) <= kCapRadius * kCapRadius;
  if (p.y > kBottomCorner.y) return squaredDistance(p, kBottomCorner) <= kCapRadius * kCapRadius;
  return true;
}

// Distance from a point inside the cap to its outline, ignoring the open right edge.
double rimDistance(Point p) {
  double d = std::fmin(p.y, kPieceHeight - p.y);
  if (p.x >= kCapRadius) return d;
  if (p.y < kTopCorner.y)
    return std::fmin(d, kCapRadius - std::sqrt(squaredDistance(p, kTopCorner)));
  if (p.y > kBottomCorner.y)
    return std::fmin(d, kCapRadius - std::sqrt(squaredDistance(p, kBottomCorner)));
  return std::fmin(d, p.x);
}

// The track's shading: one grey per row of the body, darkest at the rim.
constexpr std::uint8_t kTrackRows[kPieceHeight] = {0x62, 0x9D, 0xCD, 0xED, 0xFD, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFD, 0xED, 0xCD, 0x9D, 0x62};

// The cap's grey at a distance from the rim: 0x30 on the rim itself, then
// through the body's row greys at the row centres, white from the sixth row in.
double trackGrey(double distance) {
  static const double kDistances[] = {0, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
  static const double kGreys[] = {0x30, 0x62, 0x9D, 0xCD, 0xED, 0xFD, 0xFF};
  for (int i = 1; i < 7; ++i) {
    if (distance <= kDistances[i]) {
      const double t = (distance - kDistances[i - 1]) / (kDistances[i] - kDistances[i - 1]);
      return kGreys[i - 1] + t * (kGreys[i] - kGreys[i - 1]);
    }
  }
  return 0xFF;
}

enum class CapFill { kBlue, kTrack };

constexpr std::uint8_t kBlue[3] = {0x25, 0x63, 0xEB};

PngImage drawCap(CapFill fill) {
  PngImage image{kPieceWidth, kPieceHeight, PngColour::kRgba, {}, {}};
  for (int y = 0; y < kPieceHeight; ++y) {
    for (int x = 0; x < kPieceWidth; ++x) {
      int covered = 0;
      double greySum = 0;
      for (int j = 0; j < kSamples; ++j) {
        for (int i = 0; i < kSamples; ++i) {
          const Point p{x + (i + 0.5) / kSamples, y + (j + 0.5) / kSamples};
          if (!insideCap(p)) continue;
          ++covered;
          greySum += trackGrey(rimDistance(p));
        }
      }
      const std::uint8_t alpha = toByte(covered * 255.0 / (kSamples * kSamples));
      if (fill == CapFill::kBlue) {
        image.pixels.insert(image.pixels.end(), {kBlue[0], kBlue[1], kBlue[2], alpha});
      } else {
        const std::uint8_t grey = covered ? toByte(greySum / covered) : 0x30;
        image.pixels.insert(image.pixels.end(), {grey, grey, grey, alpha});
      }
    }
  }
  return image;
}

// Solid blue as a two-entry palette image (blue, and white which no pixel uses).
PngImage drawFilledBody() {
  PngImage image{kPieceWidth, kPieceHeight, PngColour::kPalette, {}, {}};
  image.palette = {kBlue[0], kBlue[1], kBlue[2], 0xFF, 0xFF, 0xFF};
  image.pixels.assign(kPieceWidth * kPieceHeight, 0);
  return image;
}

PngImage drawEmptyBody() {
  PngImage image{kPieceWidth, kPieceHeight, PngColour::kRgb, {}, {}};
  for (int y = 0; y < kPieceHeight; ++y)
    for (int x = 0; x < kPieceWidth; ++x)
      image.pixels.insert(image.pixels.end(), {kTrackRows[y], kTrackRows[y], kTrackRows[y]});
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  try {
    writeBytes(folder + "/icon_48.png", encodePng(drawIcon(48)));
    writeBytes(folder + "/icon_96.png", encodePng(drawIcon(96)));
    for (const int size : kAppIconSizes) {
      writeBytes(folder + "/app_icon_" + std::to_string(size) + ".png",
                 encodePng(drawAppIcon(size)));
    }
    writeBytes(folder + "/progress_filled_cap.png", encodePng(drawCap(CapFill::kBlue)));
    writeBytes(folder + "/progress_filled_body.png", encodePng(drawFilledBody()));
    writeBytes(folder + "/progress_empty_cap.png", encodePng(drawCap(CapFill::kTrack)));
    writeBytes(folder + "/progress_empty_body.png", encodePng(drawEmptyBody()));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
