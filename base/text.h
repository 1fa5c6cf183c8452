#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

// The parts of `text` between the separators, empty ones included: "a//b"
// gives "a", "", "b"; "" gives one empty part. The parts view `text`.
std::vector<std::string_view> splitAt(std::string_view text, char separator);

// `text` without the blanks (spaces and tabs) at either end.
std::string_view trimBlanks(std::string_view text);

// `text` with the ASCII letters A to Z in lower case; every other byte, a
// UTF-8 letter's included, stays as it is, whatever the locale.
std::string asciiLower(std::string_view text);

// Whether `a` and `b` hold the same bytes but for the case of ASCII letters.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether `needle` occurs in `haystack`, byte by byte, but for the case of
// ASCII letters (as the C library's toupper folds them in the C locale). An
// empty needle occurs in every haystack. It decides which processes are
// copies of the product and which volumes are the installer's.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// The value of a non-negative decimal number written with 1 to 18 digits and
// nothing else (no sign, no blank), as HTTP writes lengths and byte
// positions; std::nullopt for anything else. 18 digits always fit.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// A number with three decimals, as the log shows times and rates: "0.137".
std::string withThreeDecimals(double value);

// A duration in seconds with three decimals: "0.137".
std::string formatSeconds(std::chrono::duration<double> duration);

}  // namespace veltra
