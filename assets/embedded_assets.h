#pragma once

#include <cstddef>

namespace veltra {

// The files of assets/ compiled into the executable. The definitions are
// generated at build time by veltra-embed-assets (tools/assets).
namespace assets {

// Inter SemiBold (Inter-SemiBold.otf, SIL Open Font License 1.1) as one zlib
// stream: the stream's length and the font file's own length.
extern const unsigned char kFontSemiBold[];
extern const std::size_t kFontSemiBoldCompressedSize;
extern const std::size_t kFontSemiBoldSize;

// The product icon, black on transparent, for normal and high pixel density.
extern const unsigned char kIcon48Png[];
extern const std::size_t kIcon48PngSize;
extern const unsigned char kIcon96Png[];
extern const std::size_t kIcon96PngSize;

// The progress bar's pieces, each 8 x 16: the left caps (drawn mirrored at the
// right end) and the body tiles of the filled part and of the empty track.
extern const unsigned char kProgressFilledCapPng[];
extern const std::size_t kProgressFilledCapPngSize;
extern const unsigned char kProgressFilledBodyPng[];
extern const std::size_t kProgressFilledBodyPngSize;
extern const unsigned char kProgressEmptyCapPng[];
extern const std::size_t kProgressEmptyCapPngSize;
extern const unsigned char kProgressEmptyBodyPng[];
extern const std::size_t kProgressEmptyBodyPngSize;

}  // namespace assets

}  // namespace veltra
