// The status line and the bar as the installation reports them, without a
// window: the phase texts, the service's messages in rotation, the bar's
// stage and fraction, and the revision a frame is drawn for.

#include "app/window/status_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace veltra {

namespace {

TEST(StatusModel, PhasesShowUntilMessagesArrive) {
  StatusModel model;
  EXPECT_FALSE(model.hasStatus());
  model.showPhase(U"Connecting...");
  EXPECT_TRUE(model.hasStatus());
  EXPECT_EQ(model.view(0).status, U"Connecting...");

  // An empty list keeps the phase texts.
  model.setMessages({});
  model.showPhase(U"Downloading...");
  EXPECT_EQ(model.view(0).status, U"Downloading...");

  // With messages, a phase no longer replaces the line; the line keeps its
  // text until the first switch, more than three seconds after the start.
  model.setMessages({"Zwei W\xC3\xB6rter"});
  model.showPhase(U"Extracting...");
  EXPECT_EQ(model.view(3000).status, U"Downloading...");
  EXPECT_EQ(model.view(3001).status, U"Zwei W\u00F6rter");
}

// A download waiting for its network says so over whatever the line
// showed, with no message switch meanwhile, and the line comes back after.
TEST(StatusModel, NoticeShowsOverThePhaseOrMessageUntilCleared) {
  StatusModel model;
  model.showPhase(U"Downloading...");
  const std::uint64_t before = model.revisionForTesting();
  model.showNotice(U"Waiting for the network...");
  EXPECT_GT(model.revisionForTesting(), before);
  EXPECT_EQ(model.view(0).status, U"Waiting for the network...");
  model.clearNotice();
  EXPECT_EQ(model.view(0).status, U"Downloading...");

  model.setMessages({"Hi"});
  EXPECT_EQ(model.view(3001).status, U"Hi");
  model.showNotice(U"Waiting for the network...");
  EXPECT_FALSE(model.switchDue(20000));
  EXPECT_EQ(model.view(20000).status, U"Waiting for the network...");
  model.clearNotice();
  EXPECT_EQ(model.view(20001).status, U"Hi");
}

// When the line last switched, and when a frame asks: the elapsed time is
// taken modulo 2^32 milliseconds, as the tick counter wraps.
TEST(StatusModel, SwitchesAfterMoreThanThreeSeconds) {
  const struct {
    const char* what;
    std::uint32_t lastSwitch;  // set by a switch at this time (0: none yet)
    std::uint32_t now;
    bool switches;
  } cases[] = {
      // From the start: the first 3000 ms are not enough, 3001 are.
      {"at the start", 0, 0, false},
      {"3000 ms after the start", 0, 3000, false},
      {"3001 ms after the start", 0, 3001, true},
      {"two seconds after a switch", 10000, 12000, false},
      {"ten seconds after a switch", 10000, 20000, true},
      // Switched half a second before the counter wrapped, asked shortly
      // after the wrap: well under three seconds.
      {"half a second across the wrap", 0xFFFFFFFFu - 500u, 100, false},
      // Four seconds before the wrap: more than three seconds ago.
      {"four seconds across the wrap", 0xFFFFFFFFu - 4000u, 100, true},
      // Seen as long ago: a whole wrap of the counter, minus a second.
      {"almost a whole wrap", 11000, 10000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StatusModel model;
    model.showPhase(U"Connecting...");
    model.setMessages({"Hi"});
    if (c.lastSwitch != 0) {
      // Every time 0 is due, so this switch happens and sets the time.
      ASSERT_EQ(model.view(c.lastSwitch).status, U"Hi");
    }
    StatusModel::View view;
    const std::uint64_t revision = model.revisionForTesting();
    EXPECT_EQ(model.switchDue(c.now), c.switches);
    view = model.view(c.now);
    EXPECT_EQ(view.status, c.switches || c.lastSwitch != 0 ? U"Hi" : U"Connecting...");
    // A switch is a change to draw.
    EXPECT_EQ(model.revisionForTesting() != revision, c.switches);
  }
}

TEST(StatusModel, NoMessagesNoSwitch) {
  StatusModel model;
  model.showPhase(U"Connecting...");
  EXPECT_FALSE(model.switchDue(100000));
  EXPECT_EQ(model.view(100000).status, U"Connecting...");
}

// A message that is not UTF-8 throws the decoding failure; the line keeps
// its text, and the attempt counts as a switch, so it is not retried at once.
TEST(StatusModel, AnUndecodableMessageKeepsTheLineAndWaits) {
  StatusModel model;
  model.showPhase(U"Connecting...");
  model.setMessages({"caf\xC3"});
  EXPECT_THROW(model.view(5000), std::runtime_error);
  EXPECT_FALSE(model.switchDue(8000));
  EXPECT_EQ(model.view(8000).status, U"Connecting...");
  EXPECT_TRUE(model.switchDue(8001));
}

TEST(StatusModel, EveryReportIsARevision) {
  StatusModel model;
  std::uint64_t seen = model.revisionForTesting();
  const auto changed = [&] {
    const bool result = model.revisionForTesting() != seen;
    seen = model.revisionForTesting();
    return result;
  };
  model.showPhase(U"Connecting...");
  EXPECT_TRUE(changed());
  model.setStage(0.0f, 0.5f);
  EXPECT_TRUE(changed());
  model.setProgress(10, 100);
  EXPECT_TRUE(changed());
  model.view(0);
  EXPECT_FALSE(changed()) << "drawing is not a change";

  const StatusModel::View view = model.view(0);
  EXPECT_EQ(view.stageStart, 0.0f);
  EXPECT_EQ(view.stageEnd, 0.5f);
  EXPECT_EQ(view.fraction, 0.1f);
  // A new stage starts empty.
  model.setStage(0.5f, 1.0f);
  EXPECT_EQ(model.view(0).fraction, 0.0f);
}

}  // namespace

}  // namespace veltra
