// What the window tells VoiceOver, decided from a real StatusModel fed as
// the installation feeds it: the indicator's label and value, when a value
// change is posted, and what is announced, frame by frame. Then the same
// through the window: each frame's update reaches the native layer, the
// failure goes out at once, and the element goes with the window.

#include "app/window/accessibility_model.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/window/installer_window.h"
#include "app/window/status_model.h"
#include "tests/support/headless_window.h"
#include "ui/compositor.h"

namespace veltra {

using Announcement = AccessibilityModel::Announcement;

void PrintTo(const Announcement& announcement, std::ostream* out) {
  *out << (announcement.priority == AnnouncementPriority::kHigh ? "high" : "medium") << " \""
       << announcement.text << "\"";
}

namespace {

constexpr auto kMedium = AnnouncementPriority::kMedium;
constexpr auto kHigh = AnnouncementPriority::kHigh;

// One frame: what changed before it, when it is drawn, and what it tells.
struct Row {
  const char* what;
  std::function<void(StatusModel&)> change;
  std::uint32_t now;  // ms, as SDL's ticks
  std::string label;
  int value;
  bool valueChanged;
  std::vector<Announcement> announcements;
};

void nothing(StatusModel&) {}

// Runs the rows in order on one status model and one accessibility model.
void expectFrames(const std::vector<Row>& rows) {
  StatusModel status;
  AccessibilityModel accessibility;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.change(status);
    const AccessibilityModel::Update update = accessibility.frame(status.view(row.now));
    EXPECT_EQ(update.label, row.label);
    EXPECT_EQ(update.value, row.value);
    EXPECT_EQ(update.valueChanged, row.valueChanged);
    EXPECT_EQ(update.announcements, row.announcements);
  }
}

TEST(AccessibilityModel, FreshInstallation) {
  expectFrames({
      // The window's first frame: the phase is said.
      {"connecting",
       [](StatusModel& s) {
         s.showPhase(U"Connecting...");
         s.setStage(0.0f, 1.0f);
       },
       0,
       "Connecting...",
       0,
       false,
       {{"Connecting...", kMedium}}},
      // A frame that shows nothing new tells nothing again.
      {"the same again", nothing, 20, "Connecting...", 0, false, {}},
      // The service's messages take the status line, silently.
      {"the first message",
       [](StatusModel& s) { s.setMessages({"Fast and light"}); },
       3001,
       "Fast and light",
       0,
       false,
       {}},
      // The phase is said although the message hides it from the line.
      {"downloading",
       [](StatusModel& s) {
         s.showPhase(U"Downloading...");
         s.setStage(0.0f, 0.5f);
       },
       3002,
       "Fast and light",
       0,
       false,
       {{"Downloading...", kMedium}}},
      {"9 %: under the first tenth",
       [](StatusModel& s) { s.setProgress(18, 100); },
       3010,
       "Fast and light",
       9,
       false,
       {}},
      {"10 %: the first tenth",
       [](StatusModel& s) { s.setProgress(20, 100); },
       3020,
       "Fast and light",
       10,
       true,
       {}},
      {"still 10 %: told once",
       [](StatusModel& s) { s.setProgress(21, 100); },
       3030,
       "Fast and light",
       10,
       false,
       {}},
      // 0.7f is 0.69999999: still 35 %, not 34.
      {"35 %: two tenths in one frame, told once",
       [](StatusModel& s) { s.setProgress(7, 10); },
       3040,
       "Fast and light",
       35,
       true,
       {}},
      // The rotation switches the line: the label follows, nothing is said.
      {"another message",
       [](StatusModel& s) { s.setMessages({"Made for you"}); },
       6002,
       "Made for you",
       35,
       false,
       {}},
      {"the network lost",
       [](StatusModel& s) { s.showNotice(U"Waiting for the network..."); },
       6100,
       "Waiting for the network...",
       35,
       false,
       {{"Waiting for the network...", kMedium}}},
      {"still lost", nothing, 9200, "Waiting for the network...", 35, false, {}},
      // The notice goes: the phase it interrupted goes on.
      {"the network back",
       [](StatusModel& s) { s.clearNotice(); },
       9300,
       "Made for you",
       35,
       false,
       {{"Downloading...", kMedium}}},
      {"the whole archive: 50 %",
       [](StatusModel& s) { s.setProgress(100, 100); },
       9400,
       "Made for you",
       50,
       true,
       {}},
      // The second stage starts where the first ended: nothing crossed.
      {"extracting",
       [](StatusModel& s) {
         s.showPhase(U"Extracting...");
         s.setStage(0.5f, 1.0f);
       },
       9500,
       "Made for you",
       50,
       false,
       {{"Extracting...", kMedium}}},
      {"0 of 0 bytes (not a number): the stage's start",
       [](StatusModel& s) { s.setProgress(0, 0); },
       9600,
       "Made for you",
       50,
       false,
       {}},
      {"60 %: the second stage's first tenth",
       [](StatusModel& s) { s.setProgress(1, 5); },
       9700,
       "Made for you",
       60,
       true,
       {}},
      {"99 %: not yet done",
       [](StatusModel& s) { s.setProgress(985, 1000); },
       9800,
       "Made for you",
       99,
       true,
       {}},
      // n of 0 bytes is infinite, which the bar shows full.
      {"done: 100 %",
       [](StatusModel& s) { s.setProgress(5, 0); },
       9900,
       "Made for you",
       100,
       true,
       {}},
  });
}

TEST(AccessibilityModel, WithoutMessagesThePhasesAreTheLabel) {
  expectFrames({
      {"connecting",
       [](StatusModel& s) { s.showPhase(U"Connecting..."); },
       0,
       "Connecting...",
       0,
       false,
       {{"Connecting...", kMedium}}},
      {"no messages",
       [](StatusModel& s) { s.setMessages({}); },
       5000,
       "Connecting...",
       0,
       false,
       {}},
      {"downloading",
       [](StatusModel& s) {
         s.showPhase(U"Downloading...");
         s.setStage(0.0f, 0.5f);
       },
       5100,
       "Downloading...",
       0,
       false,
       {{"Downloading...", kMedium}}},
      // Changes that meet in one frame are each said once: the phase, then
      // the notice over it...
      {"a new phase and the notice at once",
       [](StatusModel& s) {
         s.showPhase(U"Extracting...");
         s.showNotice(U"Waiting for the network...");
       },
       5200,
       "Waiting for the network...",
       0,
       false,
       {{"Extracting...", kMedium}, {"Waiting for the network...", kMedium}}},
      // ...and a notice that goes while the phase changes says the phase
      // once.
      {"the notice gone and a new phase at once",
       [](StatusModel& s) {
         s.clearNotice();
         s.showPhase(U"Downloading...");
       },
       5300,
       "Downloading...",
       0,
       false,
       {{"Downloading...", kMedium}}},
      // A bar that goes back is told again when it crosses the same tenth.
      {"20 %", [](StatusModel& s) { s.setProgress(2, 5); }, 5400, "Downloading...", 20, true, {}},
      {"back to 0 %",
       [](StatusModel& s) { s.setStage(0.0f, 0.5f); },
       5500,
       "Downloading...",
       0,
       false,
       {}},
      {"20 % again",
       [](StatusModel& s) { s.setProgress(2, 5); },
       5600,
       "Downloading...",
       20,
       true,
       {}},
      // What is drawn of a line stops at its first zero character.
      {"a message with a zero byte",
       [](StatusModel& s) { s.setMessages({std::string("Ab\0cd", 5)}); },
       9000,
       "Ab",
       20,
       false,
       {}},
      {"a message in other scripts",
       [](StatusModel& s) {
         s.setMessages(
             {"Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x9C\x93 \xF0\x9F\x9A\x80"});
       },
       12001,
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x9C\x93 \xF0\x9F\x9A\x80",
       20,
       false,
       {}},
  });
}

// The failure interrupts whatever is being said, once; the error box that
// follows is read by VoiceOver itself, and nothing more is told.
TEST(AccessibilityModel, FailureIsAnnouncedOnceWithHighPriority) {
  StatusModel status;
  AccessibilityModel accessibility;
  status.showPhase(U"Downloading...");
  status.setStage(0.0f, 0.5f);
  status.setProgress(3, 10);
  accessibility.frame(status.view(0));

  const AccessibilityModel::Update failed =
      accessibility.failed("Download failed: Couldn't connect to server");
  EXPECT_EQ(failed.label, "Downloading...");
  EXPECT_EQ(failed.value, 15);
  EXPECT_FALSE(failed.valueChanged);
  EXPECT_EQ(failed.announcements,
            (std::vector<Announcement>{{"Download failed: Couldn't connect to server", kHigh}}));

  EXPECT_TRUE(accessibility.failed("Aborted").announcements.empty());
  status.showPhase(U"Extracting...");
  status.setProgress(10, 10);
  const AccessibilityModel::Update after = accessibility.frame(status.view(10));
  EXPECT_EQ(after.label, "Downloading...");
  EXPECT_EQ(after.value, 15);
  EXPECT_FALSE(after.valueChanged);
  EXPECT_TRUE(after.announcements.empty());
}

// A native layer that records the accessibility calls only; it has no
// toolkit window, so the compositor stays disabled.
class AccessibilityRecorder final : public NativeWindowLayer {
 public:
  std::vector<std::string> calls;
  SDL_Window* window = nullptr;

  void* windowHandle(SDL_Window*) override {
    SDL_SetError("no toolkit in this test");
    return nullptr;
  }
  void installBackground(void*) override {}
  void restoreWindow(void*) override {}
  void showFrame(void*, const std::uint8_t*, int, int, int, int) override {}
  void setCloseButton(void*, bool) override {}
  bool darkAppearance() override { return false; }

  void setAccessibleProgress(SDL_Window* on, const std::string& label, double value, double minimum,
                             double maximum) override {
    check(on);
    calls.push_back("progress \"" + label + "\" " + std::to_string(static_cast<int>(value)) +
                    " of " + std::to_string(static_cast<int>(minimum)) + ".." +
                    std::to_string(static_cast<int>(maximum)));
  }
  void postAccessibleValueChanged(SDL_Window* on) override {
    check(on);
    calls.push_back("value changed");
  }
  void requestAnnouncement(SDL_Window* on, const std::string& text,
                           AnnouncementPriority priority) override {
    check(on);
    calls.push_back(std::string(priority == kHigh ? "high" : "medium") + " \"" + text + "\"");
  }
  void removeAccessibleProgress(SDL_Window* on) override {
    check(on);
    calls.push_back("removed");
  }

 private:
  void check(SDL_Window* on) { EXPECT_EQ(on, window); }
};

TEST(WindowAccessibility, EachFrameReachesTheNativeLayer) {
  AccessibilityRecorder layer;
  const ScopedNativeLayer useLayer(layer);
  HeadlessWindow headless;
  layer.window = headless.window();
  SDL_Renderer* renderer = headless.renderer();
  headless.release();
  auto window = InstallerWindow::adoptForTesting(layer.window, renderer);

  StatusModel status;
  status.showPhase(U"Downloading...");
  status.setStage(0.0f, 0.5f);
  window->drawFrame(status);
  window->drawFrame(status);
  status.setProgress(1, 4);
  window->drawFrame(status);
  window->announceFailure("Download failed: Aborted");
  window.reset();
  SDL_Quit();

  EXPECT_EQ(layer.calls, (std::vector<std::string>{
                             "progress \"Downloading...\" 0 of 0..100",
                             "medium \"Downloading...\"",
                             "progress \"Downloading...\" 0 of 0..100",
                             "progress \"Downloading...\" 12 of 0..100",
                             "value changed",
                             "progress \"Downloading...\" 12 of 0..100",
                             "high \"Download failed: Aborted\"",
                             "removed",
                         }));
}

}  // namespace

}  // namespace veltra
