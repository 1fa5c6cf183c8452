/*
 * Hands the embedded compressed font to FontData, which inflates it and checks its length.
 */
#include "ui/font_semi_bold.h"

#include "assets/embedded_assets.h"

namespace veltra {

void FontSemiBold::loadData(FontData& data) {
  data.setCompressed(assets::kFontSemiBold, assets::kFontSemiBoldCompressedSize,
                     assets::kFontSemiBoldSize);
}

}  // namespace veltra
