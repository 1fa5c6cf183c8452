#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST(TextTest, SecondsHaveThreeDecimals) {
  EXPECT_EQ(formatSeconds(std::chrono::milliseconds(137)), "0.137");
  EXPECT_EQ(formatSeconds(std::chrono::seconds(12)), "12.000");
  EXPECT_EQ(formatSeconds(std::chrono::duration<double>(0.0004)), "0.000");
}

}  // namespace

}  // namespace veltra
