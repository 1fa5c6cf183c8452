#include "base/failure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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
  EXPECT_THROW(withFailurePrefix("prefix: ", [] { throw 7; }), int);
}

}  // namespace

}  // namespace veltra
