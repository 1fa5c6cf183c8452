// Decodes each input with utf8ToWide and with a reference decoder
// written here another way: code points are assembled first and judged by
// the ranges a prefix can still reach, rather than by byte ranges per lead.
// Both must agree on the code points, or on the offset of the first byte
// that no well-formed sequence could continue with.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/failure.h"
#include "base/utf8_to_wide.h"

namespace veltra {

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::abort();
}

// True when some code point allowed for a sequence of `length` bytes starts
// with the `known` bits gathered so far, with `missing` continuation bytes
// (6 bits each) still to come.
bool reachable(std::uint32_t known, int missing, int length) {
  static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const std::uint32_t low = known << (6 * missing);
  const std::uint32_t high = low | ((1u << (6 * missing)) - 1);
  if (high < kSmallest[length] || low > 0x10FFFF) return false;
  // Surrogates: the range lies wholly inside D800..DFFF only when it cannot
  // leave it.
  if (low >= 0xD800 && high <= 0xDFFF) return false;
  return true;
}

// Decodes `text`; on malformed input returns false with the offset at which
// the product reports it: the lead byte when it cannot start a sequence or
// the text ends inside one, otherwise the first continuation byte after
// which no allowed code point is reachable.
bool reference(const std::string& text, std::u32string& out, std::size_t& offset) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    int length = 0;
    while (length < 8 && (lead & (0x80u >> length)) != 0) ++length;
    if (length == 0) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::uint32_t known = lead & (0x7Fu >> length);
    if (length == 1 || length > 4 || !reachable(known, length - 1, length)) {
      offset = i;
      return false;
    }
    if (text.size() - i < static_cast<std::size_t>(length)) {
      offset = i;
      return false;
    }
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]);
      if ((next >> 6) != 2) {
        offset = i + static_cast<std::size_t>(k);
        return false;
      }
      known = (known << 6) | (next & 0x3Fu);
      if (!reachable(known, length - 1 - k, length)) {
        offset = i + static_cast<std::size_t>(k);
        return false;
      }
    }
    out.push_back(known);
    i += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace

}  // namespace veltra

using namespace veltra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::u32string expected;
  std::size_t offset = 0;
  const bool valid = reference(text, expected, offset);
  try {
    const std::u32string decoded = utf8ToWide(text);
    if (!valid) broken("accepted malformed input; reference fails at " + std::to_string(offset));
    if (decoded != expected) broken("decoded other code points than the reference");
  } catch (const Failure& failure) {
    if (valid) broken(std::string("refused well-formed input: ") + failure.what());
    const std::string message = "Invalid UTF-8 sequence at byte " + std::to_string(offset);
    if (failure.what() != message) broken(std::string(failure.what()) + " instead of " + message);
  }
  return 0;
}
