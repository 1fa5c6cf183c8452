// The quit: raised once, heard by every waiting place that registered its
// wake-up, and the one failure it raises.

#include "base/cancellation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/expect_failure.h"

namespace veltra {

namespace {

TEST(CancellationTest, EveryWaitingPlaceIsWokenWhileItWaits) {
  Cancellation quit;
  std::vector<std::string> woken;
  EXPECT_FALSE(quit.cancelled());
  expectFailure([&] { quit.throwIfCancelled(); }, kNoFailure);
  {
    const Cancellation::Waiter queue(quit, [&] { woken.push_back("queue"); });
    {
      const Cancellation::Waiter client(quit, [&] { woken.push_back("client"); });
    }
    // A wake-up that throws wakes the others all the same.
    const Cancellation::Waiter faulty(quit, [] { throw Failure("broken"); });
    quit.cancel();
    EXPECT_EQ(woken, (std::vector<std::string>{"queue"}));
    EXPECT_TRUE(quit.cancelled());
    expectFailure([&] { quit.throwIfCancelled(); }, "Aborted");
  }
  // Gone waiters are not woken.
  quit.cancel();
  EXPECT_EQ(woken, (std::vector<std::string>{"queue"}));
}

// A signal handler only raises the flag: whoever looks sees it, and the
// wake-ups come with the next cancel().
TEST(CancellationTest, RaisedFromASignalItWakesNobodyYet) {
  Cancellation quit;
  int wakes = 0;
  const Cancellation::Waiter waiter(quit, [&] { ++wakes; });
  quit.raiseFromSignal();
  EXPECT_TRUE(quit.cancelled());
  EXPECT_EQ(wakes, 0);
  quit.cancel();
  EXPECT_EQ(wakes, 1);
}

}  // namespace

}  // namespace veltra
