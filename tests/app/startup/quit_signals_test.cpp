#include "app/startup/quit_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace veltra {

namespace {

std::atomic<int> earlierCalls{0};

void earlierHandler(int) {
  ++earlierCalls;
}

// SIGTERM raises the quit at once and still reaches the handler that was
// there before (SDL's); once the object is gone, that handler
// is back alone.
TEST(QuitSignals, RaiseTheQuitThenGoOnToTheEarlierHandler) {
  struct sigaction earlier {};
  earlier.sa_handler = earlierHandler;
  sigemptyset(&earlier.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGTERM, &earlier, &saved), 0);
  earlierCalls = 0;

  {
    Cancellation quit;
    const QuitSignals signals(quit);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(quit.cancelled());
    EXPECT_EQ(earlierCalls, 1);
  }
  Cancellation later;
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_FALSE(later.cancelled());
  EXPECT_EQ(earlierCalls, 2);

  sigaction(SIGTERM, &saved, nullptr);
}

// An installer started with a signal ignored (as a shell starts a program
// in the background with SIGINT ignored) keeps ignoring it: the signal
// neither raises the quit nor ends the process.
TEST(QuitSignals, LeaveAnIgnoredSignalIgnored) {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGINT, &ignored, &saved), 0);

  Cancellation quit;
  {
    const QuitSignals signals(quit);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_FALSE(quit.cancelled());
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }

  sigaction(SIGINT, &saved, nullptr);
}

}  // namespace

}  // namespace veltra
