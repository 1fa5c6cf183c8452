/*
 * Turns raw digest bytes into lower-case hexadecimal text and tests whether a text has the form of
 * a SHA-256 digest; neither function keeps state.
 */
#include "service/sha256.h"

#include "service/sha256_hex.h"

namespace veltra {

std::string sha256Hex(const unsigned char* digest, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    // High half first: 0x3a gives '3', then 'a'.
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0f];
  }
  return text;
}

bool isSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

}  // namespace veltra
