#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

// Expects `action` to throw a standard exception whose text is exactly
// `message`: the texts are what a user reads, so they are compared whole.
template <class Action>
void expectFailure(Action action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const std::exception& failure) {
    EXPECT_EQ(failure.what(), message);
  }
}
