#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

namespace {

TEST(TextTest, SplitAtKeepsEveryPart) {
  const struct {
    const char* text;
    char separator;
    std::vector<std::string_view> parts;
  } cases[] = {
      {"Contents/MacOS/Veltra", '/', {"Contents", "MacOS", "Veltra"}},
      // Empty parts stay: a leading separator, a doubled one, a trailing one.
      {"/a//b/", '/', {"", "a", "", "b", ""}},
      {"", '/', {""}},
      {"bytes, none", ',', {"bytes", " none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitAt(c.text, c.separator), c.parts);
  }
}

TEST(TextTest, TrimBlanksTakesSpacesAndTabsAtTheEnds) {
  EXPECT_EQ(trimBlanks(" \tbytes \t"), "bytes");
  EXPECT_EQ(trimBlanks("a b"), "a b");
  EXPECT_EQ(trimBlanks(" \t "), "");
  EXPECT_EQ(trimBlanks(""), "");
}

TEST(TextTest, AsciiCaseFoldsOnlyAsciiLetters) {
  const struct {
    const char* a;
    const char* b;
    bool equal;  // equalsIgnoringAsciiCase(a, b)
    const char* lowerA;
  } cases[] = {
      {"Accept-Ranges", "accept-ranges", true, "accept-ranges"},
      {"ETAG", "ETag", true, "etag"},
      // Letters only: '[' and '{' are a case apart in the table, not letters.
      {"[@", "{`", false, "[@"},
      // A UTF-8 letter keeps its bytes: "Ä" is not "ä".
      {"\xC3\x84", "\xC3\xA4", false, "\xC3\x84"},
      {"bytes", "bytes ", false, "bytes"},  // a blank more
      {"", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal);
    EXPECT_EQ(asciiLower(c.a), c.lowerA);
  }
  // Every byte that is not an upper-case ASCII letter stays as it is.
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool upper = byte >= 'A' && byte <= 'Z';
    const char lower = upper ? static_cast<char>(byte - 'A' + 'a') : c;
    EXPECT_EQ(asciiLower(std::string(1, c)), std::string(1, lower)) << byte;
  }
}

TEST(TextTest, ContainsIgnoringCaseFindsTheNeedleAnywhere) {
  const struct {
    const char* haystack;
    const char* needle;
    bool expected;
  } cases[] = {
      {"/Volumes/VELTRA INSTALLER 1", "Veltra Installer", true},  // in the middle
      {"Veltra.app/Contents", "VELTRA.APP", true},                // at the start
      {"/Applications/veltra.APP", "Veltra.app", true},           // at the end
      {"/Applications/Veltra.ap", "Veltra.app", false},           // cut at the end
      {"Veltr", "Veltra", false},                                 // longer than the haystack
      {"anything", "", true},                                     // an empty needle
      {"", "", true},
      {"", "a", false},
      {"/x/Velt\xC3\xA4.app", "VELT\xC3\x84.APP", false},  // only ASCII letters fold
      {"aaab", "AAB", true},                               // a false start first
      {"/usr/local/bin/Veltra", "Veltra.app", false},      // a name, not the bundle
      {"/Volumes/Veltra Installer 1", "Veltra Installer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.haystack) + " / " + c.needle);
    EXPECT_EQ(containsIgnoringCase(c.haystack, c.needle), c.expected);
  }
}

TEST(TextTest, DecimalsAreDigitsOnlyAndBounded) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"307217", 307217},
      {"000042", 42},                              // leading zeros are digits too
      {"999999999999999999", 999999999999999999},  // 18 digits, the most
      {"1000000000000000000", std::nullopt},       // 19 digits
      {"", std::nullopt},                          // no digit at all
      {"-1", std::nullopt},                        // no sign
      {"+1", std::nullopt},
      {" 12", std::nullopt},  // no blank
      {"12 ", std::nullopt},
      {"1e3", std::nullopt},
      {"12abc", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // a digit of another script
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDecimal(c.text), c.value);
  }
}

TEST(TextTest, SecondsHaveThreeDecimals) {
  EXPECT_EQ(formatSeconds(std::chrono::milliseconds(137)), "0.137");
  EXPECT_EQ(formatSeconds(std::chrono::seconds(12)), "12.000");
  EXPECT_EQ(formatSeconds(std::chrono::duration<double>(0.0004)), "0.000");
}

}  // namespace

}  // namespace veltra
