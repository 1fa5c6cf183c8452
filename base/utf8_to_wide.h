#pragma once

#include <string>

namespace veltra {

// Decodes UTF-8 strictly into code points: no overlong forms, surrogates or
// values above U+10FFFF, and a zero byte stays a character of its own.
// Throws Failure "Invalid UTF-8 sequence at byte " + the offset of
// the first byte that cannot be part of a valid sequence.
std::u32string utf8ToWide(const std::string& text);

}  // namespace veltra
