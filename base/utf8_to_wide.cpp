#include "base/utf8_to_wide.h"

#include <cstddef>
#include <string>

#include "base/failure.h"

namespace veltra {

namespace {

[[noreturn]] void failAt(std::size_t offset) {
  fail("Invalid UTF-8 sequence at byte " + std::to_string(offset));
}

}  // namespace

std::u32string utf8ToWide(const std::string& text) {
  std::u32string result;
  result.reserve(text.size());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      // Includes the zero byte: it stays a character of its own.
      result.push_back(lead);
      ++i;
      continue;
    }

    std::size_t length;
    char32_t codePoint;
    // The second byte's range is narrower than 0x80..0xBF for the leads whose
    // full range would admit overlong forms, surrogates or values above
    // U+10FFFF; checking it here rejects those without decoding them first.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // 0x80..0xC1 cannot start a sequence (continuation bytes and the
      // overlong two-byte leads), 0xF5..0xFF would go above U+10FFFF.
      failAt(i);
    }

    if (size - i < length) failAt(i);
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (next < min || next > max) failAt(i + k);
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    result.push_back(codePoint);
    i += length;
  }
  return result;
}

}  // namespace veltra
