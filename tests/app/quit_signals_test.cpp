#include "app/quit_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace veltra {

namespace {

std::atomic<int> earlierCalls{0};

void earlierHandler(int) {
  ++earlierCalls;
}

// SIGTERM raises the flag at once and still reaches the handler that was
// there before (SDL's); once the object is gone, that handler
// is back alone.
TEST(QuitSignals, RaiseTheFlagThenGoOnToTheEarlierHandler) {
  struct sigaction earlier {};
  earlier.sa_handler = earlierHandler;
  sigemptyset(&earlier.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGTERM, &earlier, &saved), 0);
  earlierCalls = 0;

  std::atomic<bool> flag{false};
  {
    const QuitSignals signals(flag);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(earlierCalls, 1);
  }
  flag = false;
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(earlierCalls, 2);

  sigaction(SIGTERM, &saved, nullptr);
}

// An installer started with a signal ignored (as a shell starts a program
// in the background with SIGINT ignored) keeps ignoring it: the signal
// neither raises the flag nor ends the process.
TEST(QuitSignals, LeaveAnIgnoredSignalIgnored) {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGINT, &ignored, &saved), 0);

  std::atomic<bool> flag{false};
  {
    const QuitSignals signals(flag);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_FALSE(flag);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }

  sigaction(SIGINT, &saved, nullptr);
}

}  // namespace

}  // namespace veltra
