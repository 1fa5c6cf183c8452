/*
 * Checks how failure messages are put together: withFailurePrefix runs a callable and sets a text
 * before the message of a standard exception that leaves it, and SystemFailure adds the system's
 * reason for an errno value to the action that failed. The first tests follow an exception or a
 * result through the wrapper. The later ones compare whole messages, so a changed word or blank
 * fails them.
 */
#include "base/failure.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/system_failure.h"
#include "tests/support/expect_failure.h"

namespace veltra {

namespace {

TEST(FailureTest, AnyStandardFailureGetsThePrefix) {
  expectFailure(
      [] { withFailurePrefix("Download failed: ", [] { throw std::runtime_error("cut"); }); },
      "Download failed: cut");
  // Other standard exceptions become the installer's failure with the same
  // text.
  try {
    // The lambda declares int although it only throws, so the wrapper is also built for a callable
    // with a result.
    withFailurePrefix("Failed to load font data: ", []() -> int { throw std::out_of_range("x"); });
    ADD_FAILURE() << "no failure";
  } catch (const std::out_of_range&) {
    ADD_FAILURE() << "the original exception escaped";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "Failed to load font data: x");
  }
}

TEST(FailureTest, ResultsPassThroughAsTheyAre) {
  EXPECT_EQ(withFailurePrefix("unused: ", [] { return std::string("value"); }), "value");
  // A reference stays a reference to the same object.
  int target = 1;
  int& same = withFailurePrefix("unused: ", [&]() -> int& { return target; });
  EXPECT_EQ(&same, &target);
}

TEST(FailureTest, WhatIsNoStandardExceptionIsLeftAlone) {
  // An int does not derive from std::exception, so it must come out with its type unchanged.
  EXPECT_THROW(withFailurePrefix("prefix: ", [] { throw 7; }), int);
}

// The system's reason follows the action; a full disk, or a quota, is named
// as one, with the room needed where it is known.
TEST(SystemFailureTest, TheReasonAndAFullDiskAreSaid) {
  const struct {
    const char* what;
    int error;
    std::int64_t needed;  // passed to needing(); 0: not known
    const char* text;
  } cases[] = {
      {"no reason", 0, 0, "Failed to write file: /a"},
      {"another reason", EACCES, 1000000, "Failed to write file: /a: Permission denied"},
      {"a full disk", ENOSPC, 0,
       "Failed to write file: /a: No space left on device (the disk is full)"},
      {"a full disk, the room known", ENOSPC, 104857600,
       "Failed to write file: /a: No space left on device (the disk is full: the release needs "
       "104.9 MB of space on it)"},
      {"a quota", EDQUOT, 2500,
       "Failed to write file: /a: Disk quota exceeded (the disk is full: the release needs "
       "2.5 KB of space on it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SystemFailure failure("Failed to write file: /a", c.error);
    EXPECT_EQ(failure.error(), c.error);
    // The size counts only for a full disk or quota: EACCES with 1000000 says nothing of room,
    // while EDQUOT with 2500 gives 2500 / 1000 = 2.5 KB.
    EXPECT_EQ(std::string(failure.needing("the release", c.needed).what()), c.text);
  }
  expectFailure<SystemFailure>([] { failWithReason("Directory creation failed: /b", ENOENT); },
                               "Directory creation failed: /b: No such file or directory");
}

TEST(SystemFailureTest, SizesReadAsOnAMac) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},          {999, "999 bytes"},     {1000, "1.0 KB"},
      {65536, "65.5 KB"},      {999949, "999.9 KB"},   {999950, "1.0 MB"},  // rounds up
      {104857600, "104.9 MB"}, {2000000000, "2.0 GB"},
  };
  // Units step by 1000, not 1024: 65536 / 1000 = 65.536 reads 65.5 KB. 999950 would round to
  // 1000.0 KB, so it moves on to 1.0 MB.
  for (const auto& c : cases) EXPECT_EQ(formatSize(c.bytes), c.text) << c.bytes;
}

}  // namespace

}  // namespace veltra
