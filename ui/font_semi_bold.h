#pragma once

#include "ui/font_base.h"

namespace veltra {

// Inter SemiBold, compiled into the executable as a zlib stream.
class FontSemiBold : public FontBase {
 public:
  ~FontSemiBold() = default;
  // Throws "Decompress failed" or "Failed to initialize font".
  void loadData(FontData& data) override;
};

}  // namespace veltra
