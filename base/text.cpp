/*
 * Splits, trims, compares, parses and formats short texts without keeping state between calls.
 * splitAt() and trimBlanks() return views, so the caller's characters must outlive the results;
 * the formatting functions and asciiLower() return strings of their own. Both case-blind
 * comparisons fold bytes through asciiLowerOf(), so they agree on what counts as equal.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdio>

namespace veltra {

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::string_view::size_type start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    // After a trailing separator this equals the text's size, which find() and substr() both
    // accept: "a/" ends with an empty part.
    start = end + 1;
  }
}

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // A non-blank exists here, so the second search cannot fail: " ab " gives first 1, last 2,
  // length 2.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

namespace {

// Not std::tolower: its answer for bytes outside ASCII depends on the locale.
char asciiLowerOf(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringAsciiCase(char a, char b) {
  return asciiLowerOf(a) == asciiLowerOf(b);
}

// More digits could overflow a signed 64-bit value.
constexpr std::size_t kMostDecimalDigits = 18;

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), asciiLowerOf);
  return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Sizes come first because std::equal reads as many bytes from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameIgnoringAsciiCase);
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
  // An empty needle is answered apart: in an empty haystack the search would return end(), which
  // reads as not found.
  return needle.empty() || std::search(haystack.begin(), haystack.end(), needle.begin(),
                                       needle.end(), sameIgnoringAsciiCase) != haystack.end();
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  // Leading zeros count towards the limit too.
  if (text.empty() || text.size() > kMostDecimalDigits) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string withThreeDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string formatSeconds(std::chrono::duration<double> duration) {
  return withThreeDecimals(duration.count());
}

}  // namespace veltra
