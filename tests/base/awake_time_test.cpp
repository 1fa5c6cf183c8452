// The patience's arithmetic, as a table of clock readings: time awake
// without progress counts, a gap between two looks (the process stopped,
// the system asleep) does not, and after one there is always one more try.

#include "base/awake_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltra {

namespace {

using std::chrono::milliseconds;

// What happens, in order: a look at the clock (its reading), progress, or a
// failed try asking whether to give up (with the wait before the next).
struct Step {
  enum Kind { kLook, kProgress, kGiveUp } kind;
  long long value = 0;  // the reading, in ms; or, for kGiveUp, the wait in ms
  bool expected = false;
  long long idle = -1;  // the time awake without progress, in ms (-1: not checked)
};

Step look(long long at, long long idle = -1) {
  return {Step::kLook, at, false, idle};
}
Step progress() {
  return {Step::kProgress};
}
Step giveUp(bool expected, long long wait = 0) {
  return {Step::kGiveUp, wait, expected};
}

TEST(AwakeTimeTest, OnlyTimeAwakeWithoutProgressCountsTowardsThePatience) {
  // A patience of a second; the loops look at least every 50 ms, so a gap
  // longer than half a second is time the process did not run.
  const milliseconds limit{1000};
  const milliseconds longestLook{500};
  const struct {
    const char* what;
    std::vector<Step> steps;
  } rows[] = {
      {"awake, no progress: it gives up after the patience",
       {look(0), progress(), look(400, 400), look(800, 800), giveUp(false), look(1200, 1200),
        giveUp(true)}},
      {"progress starts the wait again",
       {look(0), progress(), look(400), look(800), progress(), look(1200, 400), giveUp(false),
        look(1600), look(2000, 1200), giveUp(true)}},
      {"the wait before the next try counts",
       {look(0), progress(), look(400), look(800, 800), giveUp(false, 100), giveUp(true, 200)}},
      {"a gap is not counted, and one more try follows it",
       {look(0), progress(), look(400), look(3400, 400), giveUp(false), look(3800, 800),
        giveUp(false), look(4100, 1100), giveUp(true)}},
      // The network was gone for most of the patience, then the process
      // slept: it still tries once more on waking, then gives up as before.
      {"a gap after most of the patience",
       {look(0), progress(), look(400), look(800), look(1200, 1200), look(151200, 1200),
        giveUp(false), giveUp(true)}},
      {"a gap, then progress, then none",
       {look(0), progress(), look(400), look(100000, 400), look(100400, 800), progress(),
        look(100800, 400), giveUp(false), look(101200, 800), look(101500, 1100), giveUp(true)}},
      // Exactly as long as the longest look is still a look.
      {"a wait of the longest look counts",
       {look(0), progress(), look(500, 500), look(1000, 1000), giveUp(true)}},
      {"a clock that does not move counts nothing",
       {look(0), progress(), look(0, 0), look(0, 0), giveUp(false)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    AwakeTime time(longestLook);
    Patience patience(limit);
    int index = 0;
    for (const Step& step : row.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      switch (step.kind) {
        case Step::kLook:
          time.look(milliseconds(step.value));
          if (step.idle >= 0) {
            EXPECT_EQ(patience.idle(time), milliseconds(step.idle));
          }
          break;
        case Step::kProgress:
          patience.progress(time);
          break;
        case Step::kGiveUp:
          EXPECT_EQ(patience.exhausted(time, milliseconds(step.value)), step.expected);
          break;
      }
    }
  }
}

TEST(AwakeTimeTest, AGapIsToldOnceWithItsLength) {
  AwakeTime time(milliseconds(500));
  EXPECT_EQ(time.look(milliseconds(1000)), milliseconds(0));
  EXPECT_EQ(time.look(milliseconds(1300)), milliseconds(0));
  EXPECT_EQ(time.look(milliseconds(151300)), milliseconds(150000));
  EXPECT_EQ(time.look(milliseconds(151350)), milliseconds(0));
  EXPECT_EQ(time.gaps(), 1);
  EXPECT_EQ(time.awake(), milliseconds(350));
}

// The system's awake clock moves forwards while the process runs.
TEST(AwakeTimeTest, TheAwakeClockMoves) {
  const auto first = awakeClockNow();
  const auto second = awakeClockNow();
  EXPECT_GE(second, first);
  EXPECT_GT(first.count(), 0);
}

}  // namespace

}  // namespace veltra
