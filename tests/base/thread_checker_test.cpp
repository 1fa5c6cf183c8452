#include "base/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace veltra {

namespace {

// The checker belongs to the first thread that asks, until it is detached.
TEST(ThreadCheckerTest, BindsToTheFirstThreadThatAsks) {
  ThreadChecker checker;
  bool onOther = true;
  std::thread([&] { onOther = checker.onBoundThread(); }).join();
  EXPECT_TRUE(onOther);
  EXPECT_FALSE(checker.onBoundThread());
  EXPECT_FALSE(checker.isBoundThread());

  checker.detach();
  EXPECT_TRUE(checker.onBoundThread());
  EXPECT_TRUE(checker.isBoundThread());
  std::thread([&] { onOther = checker.onBoundThread(); }).join();
  EXPECT_FALSE(onOther);
}

}  // namespace

}  // namespace veltra
