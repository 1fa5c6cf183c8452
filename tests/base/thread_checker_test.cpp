#include "base/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace veltra {

namespace {

// The checker belongs to the thread that made it; once detached, to the
// next thread that asks.
TEST(ThreadCheckerTest, BelongsToItsMakerUntilDetached) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.isBoundThread());
  bool onOther = true;
  std::thread([&] { onOther = checker.onBoundThread(); }).join();
  EXPECT_FALSE(onOther);

  checker.detach();
  EXPECT_FALSE(checker.isBoundThread());
  std::thread([&] { onOther = checker.onBoundThread(); }).join();
  EXPECT_TRUE(onOther);
  EXPECT_FALSE(checker.onBoundThread());
  EXPECT_FALSE(checker.isBoundThread());
}

}  // namespace

}  // namespace veltra
