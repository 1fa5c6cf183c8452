// The installer's frames as a user sees them: drawn by InstallerWindow from a
// StatusModel with the real font, icons and bar through SDL's software
// renderer, either
// handed to a recording native layer (the compositor's enabled path) or
// presented by the renderer (the disabled path), and read back pixel by pixel.

#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/window/frame_pacer.h"
#include "app/window/installer_window.h"
#include "app/window/status_model.h"
#include "tests/support/headless_window.h"
#include "tests/support/image.h"
#include "tests/support/recording_native_layer.h"
#include "tests/support/sdl_allocations.h"
#include "ui/compositor.h"
#include "ui/font_semi_bold.h"
#include "ui/icon.h"
#include "ui/progress_bar.h"

namespace veltra {

namespace {

using Frame = Image;

// Pixels as 0xRRGGBBAA.
constexpr std::uint32_t kLightText = 0x3D3D3DFF;
constexpr std::uint32_t kDarkText = 0xC2C2C2FF;
constexpr std::uint32_t kBarBlue = 0x2563EBFF;
// The bar's middle row, and its left and right ends, in points.
constexpr int kBarRow = 92;
constexpr int kBarLeft = 103;
constexpr int kBarWidth = 345;

// The rightmost point of the bar's middle row that shows the filled part's
// full blue, or -1 when none does.
int filledRightEnd(const Frame& frame) {
  int last = -1;
  for (int x = kBarLeft; x < kBarLeft + kBarWidth; ++x)
    if (frame.rgba(x, kBarRow) == kBarBlue) last = x;
  return last;
}

bool sameRect(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The installer's window as run() makes it, made by hand: SDL
// with its dummy video driver, the hidden 500 x 140 window, a software
// renderer, and the native layer replaced by a recording one.
class FramesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (installerWindow) {
      installerWindow.reset();
      output.reset();
      SDL_Quit();
    }
  }

  // The window's own renderer, as the installer creates it.
  void useWindowRenderer() { adopt(headless.renderer()); }

  // A renderer whose output has `pixelWidth` x `pixelHeight` pixels while the
  // window keeps its 500 x 140 points, as on a display of higher density.
  void useDenseRenderer(int pixelWidth, int pixelHeight) {
    output.reset(
        SDL_CreateRGBSurfaceWithFormat(0, pixelWidth, pixelHeight, 32, SDL_PIXELFORMAT_ABGR8888));
    ASSERT_NE(output, nullptr) << SDL_GetError();
    adopt(SDL_CreateSoftwareRenderer(output.get()));
  }

  void adopt(SDL_Renderer* renderer) {
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    headless.release();
    installerWindow = InstallerWindow::adoptForTesting(window, renderer);
    SDL_SetEventFilter(eventFilter, installerWindow.get());
  }

  Compositor& compositor() { return installerWindow->compositorForTesting(); }
  SDL_Renderer* renderer() { return installerWindow->rendererForTesting(); }

  void enableCompositor() {
    compositor().enable(window, renderer());
    ASSERT_TRUE(compositor().isEnabledForTesting());
  }

  void draw() { installerWindow->drawFrame(model); }

  // The last frame the user saw: the one handed to the native layer while the
  // compositor is enabled, else what the renderer presented.
  Frame shown() {
    if (compositor().isEnabledForTesting()) {
      if (layer.frames.empty()) {
        ADD_FAILURE() << "no frame was shown";
        return {};
      }
      return layer.frames.back();
    }
    return readPixels(renderer());
  }

  // The types of the queued events, oldest first, leaving them queued.
  static std::vector<Uint32> queued() {
    std::vector<SDL_Event> events(256);
    const int n = SDL_PeepEvents(events.data(), 256, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::vector<Uint32> types;
    for (int i = 0; i < n; ++i) types.push_back(events[i].type);
    return types;
  }

  static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

  static SDL_Event event(Uint32 type) {
    SDL_Event made{};
    made.type = type;
    return made;
  }

  SDL_Event windowMoved() const {
    SDL_Event moved = event(SDL_WINDOWEVENT);
    moved.window.windowID = SDL_GetWindowID(window);
    moved.window.event = SDL_WINDOWEVENT_MOVED;
    return moved;
  }

  // Draws a first frame and empties the queue of what the window itself
  // reported meanwhile (shown, exposed), so that a test's own events are
  // all there is.
  void firstFrameAndEmptyQueue() {
    draw();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ASSERT_TRUE(queued().empty());
  }

  RecordingNativeLayer layer;
  // In force before the window exists, so that its compositor uses it too.
  ScopedNativeLayer useLayer{layer};
  HeadlessWindow headless;
  SDL_Window* const window = headless.window();
  // Outlives the window, whose teardown destroys the renderer drawing into it.
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> output{nullptr, SDL_FreeSurface};
  std::unique_ptr<InstallerWindow> installerWindow;
  StatusModel model;
};

// A whole frame, in both appearances, on both paths.
struct Look {
  const char* name;
  bool enabled;
  bool dark;
};

void PrintTo(const Look& look, std::ostream* out) {
  *out << look.name;
}

class WholeFrameTest : public FramesTest, public ::testing::WithParamInterface<Look> {};

TEST_P(WholeFrameTest, IconStatusAndBar) {
  const Look& look = GetParam();
  layer.dark = look.dark;
  useWindowRenderer();
  if (look.enabled) enableCompositor();
  model.showPhase(U"Downloading...");
  model.setStage(0.0f, 1.0f);
  model.setProgress(1, 2);

  ASSERT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);
  draw();
  EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);
  EXPECT_EQ(compositor().isEnabledForTesting(), look.enabled);
  EXPECT_EQ(layer.frames.size(), look.enabled ? 1u : 0u);

  const Frame frame = shown();
  ASSERT_EQ(frame.pixelWidth, 500);
  ASSERT_EQ(frame.pixelHeight, 140);
  const std::uint32_t background = look.enabled ? 0xFFFFFF00 : 0xFFFFFFFF;
  EXPECT_EQ(frame.rgba(0, 0), background);
  EXPECT_EQ(frame.rgba(499, 139), background);

  // The icon: its black mark fills the square at (28, 53) but for a
  // one-pixel margin, and nothing else is drawn left of the status line.
  EXPECT_TRUE(sameRect(frame.inkBounds(background, 0, 0, 100, 140), SDL_Rect{29, 54, 46, 46}));
  EXPECT_GT(frame.count(0x000000FF, 28, 53, 76, 101), 100);

  // The status line: from x 103 on, capitals rising about 9.6 points above
  // the baseline at 71, and the solid parts of the glyphs in the
  // appearance's grey, the darkest colour of the line (where the enabled
  // path keeps the glyphs' edges as partly transparent ink).
  const SDL_Rect text = frame.inkBounds(background, 100, 0, 500, 85);
  EXPECT_GE(text.x, 103);
  EXPECT_LE(text.x, 105);
  EXPECT_NEAR(text.y, 71 - 12, 2);
  EXPECT_LE(text.y + text.h, 76);
  EXPECT_LT(text.x + text.w, 250);
  const std::uint32_t ink = look.dark ? kDarkText : kLightText;
  EXPECT_GT(frame.count(ink, 100, 0, 500, 85), 50);
  std::uint32_t darkest = 0xFFFFFF;
  for (int y = 0; y < 85; ++y)
    for (int x = 100; x < 500; ++x) darkest = std::min(darkest, frame.rgba(x, y) >> 8);
  EXPECT_EQ(darkest, ink >> 8);

  // The bar, half full: blue from its left end to 274, then the track at
  // 20 % opacity to 447. The track's rim rows show on either background.
  EXPECT_EQ(frame.rgba(104, kBarRow), kBarBlue);
  EXPECT_EQ(filledRightEnd(frame), 274);
  EXPECT_NE(frame.rgba(300, 89), background);
  EXPECT_NE(frame.rgba(300, 95), background);
  EXPECT_NE(frame.rgba(447, 89), background);
  EXPECT_EQ(frame.rgba(448, 89), background);
  EXPECT_EQ(frame.rgba(300, 88), background);
  EXPECT_EQ(frame.rgba(300, 96), background);
}

const Look kLooks[] = {
    {"EnabledLight", true, false},
    {"EnabledDark", true, true},
    {"DisabledLight", false, false},
    // The appearance picks the text colour also on the opaque white.
    {"DisabledDark", false, true},
};

INSTANTIATE_TEST_SUITE_P(Looks, WholeFrameTest, ::testing::ValuesIn(kLooks),
                         [](const auto& info) { return std::string(info.param.name); });

// Renderer output sizes for the 500 x 140 point window, and the icon each
// one draws.
struct Density {
  const char* name;
  int pixelWidth;
  int pixelHeight;
  bool highDensity;
};

void PrintTo(const Density& density, std::ostream* out) {
  *out << density.pixelWidth << "x" << density.pixelHeight;
}

class DensityTest : public FramesTest, public ::testing::WithParamInterface<Density> {};

TEST_P(DensityTest, PicksTheIconByScale) {
  const Density& density = GetParam();
  useDenseRenderer(density.pixelWidth, density.pixelHeight);
  draw();
  const Frame frame = shown();
  float scaleX = 0, scaleY = 0;
  SDL_RenderGetScale(renderer(), &scaleX, &scaleY);

  // The icon of the density, drawn alone at the same scale, gives the same
  // pixels left of the status line.
  Icon icon48(Icon::Size::k48);
  Icon icon96(Icon::Size::k96);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, density.pixelWidth, density.pixelHeight,
                                                        32, SDL_PIXELFORMAT_ABGR8888);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  SDL_Renderer* alone = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(alone, nullptr) << SDL_GetError();
  SDL_SetRenderDrawBlendMode(alone, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(alone, 255, 255, 255, 255);
  SDL_RenderClear(alone);
  SDL_RenderSetScale(alone, scaleX, scaleY);
  if (density.highDensity) {
    icon96.draw(alone, 28, 53, 48, 48);
  } else {
    icon48.draw(alone, 28, 53);
  }
  const Frame reference = readPixels(alone);
  icon48.release();
  icon96.release();
  SDL_DestroyRenderer(alone);
  SDL_FreeSurface(surface);

  const int right = static_cast<int>(100 * scaleX);
  int differing = 0;
  for (int y = 0; y < density.pixelHeight; ++y)
    for (int x = 0; x < right; ++x)
      if (frame.rgba(x, y) != reference.rgba(x, y)) ++differing;
  EXPECT_EQ(differing, 0);

  // Either icon lies in the 48-point square at (28, 53).
  const SDL_Rect icon = frame.inkBounds(0xFFFFFFFF, 0, 0, right, density.pixelHeight);
  EXPECT_GE(icon.x, static_cast<int>(28 * scaleX));
  EXPECT_GE(icon.y, static_cast<int>(53 * scaleY));
  EXPECT_LE(icon.x + icon.w, static_cast<int>(std::ceil(76 * scaleX)));
  EXPECT_LE(icon.y + icon.h, static_cast<int>(std::ceil(101 * scaleY)));
  EXPECT_GE(icon.w, static_cast<int>(44 * scaleX));
}

const Density kDensities[] = {
    {"SameSize", 500, 140, false},
    // Exactly 1.5 is not above the threshold.
    {"OneAndAHalf", 750, 210, false},
    // Above it on one axis only.
    {"DoubleWideOnly", 1000, 140, false},
    {"DoubleTallOnly", 500, 280, false},
    {"DoubleWideOneAndAHalfTall", 1000, 210, false},
    // Above it on both axes, if only just.
    {"JustAbove", 752, 212, true},
    // A display of density 2: the 96-pixel image on 96 device pixels.
    {"Double", 1000, 280, true},
};

INSTANTIATE_TEST_SUITE_P(Densities, DensityTest, ::testing::ValuesIn(kDensities),
                         [](const auto& info) { return std::string(info.param.name); });

// A piece that cannot be drawn loses the frame, not the installation.
TEST_F(FramesTest, DrawFailureDisablesTheCompositorAndLosesOnlyThatFrame) {
  useWindowRenderer();
  enableCompositor();
  model.showPhase(U"Connecting...");
  {
    // The font's glyph atlas is the one large texture of a frame.
    LargeSdlAllocationsFail outOfMemory(1 << 22);
    draw();
  }

  // Nothing of the frame reached the window, which stays hidden.
  EXPECT_FALSE(compositor().isEnabledForTesting());
  EXPECT_EQ(layer.window, RecordingNativeLayer::Window{});
  EXPECT_TRUE(layer.frames.empty());
  EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);

  // The next frame is whole, on opaque white through the renderer.
  draw();
  EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);
  EXPECT_TRUE(layer.frames.empty());
  const Frame frame = shown();
  EXPECT_EQ(frame.rgba(0, 0), 0xFFFFFFFFu);
  EXPECT_GT(frame.count(0x000000FF, 28, 53, 76, 101), 100);
  EXPECT_GT(frame.count(kLightText, 100, 0, 500, 85), 50);
  EXPECT_NE(frame.rgba(300, 89), 0xFFFFFFFFu);
}

// A message that cannot be decoded loses its frame the same way; the status
// line keeps what it showed, and the next frame shows it again.
TEST_F(FramesTest, InvalidMessageDisablesTheCompositorAndKeepsTheStatus) {
  useWindowRenderer();
  enableCompositor();
  model.showPhase(U"Connecting...");
  firstFrameAndEmptyQueue();
  const Frame connecting = shown();
  // A two-byte sequence cut short by the end of the text, due at once: the
  // model's last switch lies more than three seconds back.
  model.setMessages({"caf\xC3"});
  try {
    model.view(SDL_GetTicks() - 6002u);
  } catch (const std::exception&) {
    // What the test wants: the last switch set more than 3001 ms back.
  }

  draw();
  EXPECT_FALSE(compositor().isEnabledForTesting());
  EXPECT_EQ(layer.calls.back(), "restoreWindow");
  EXPECT_EQ(layer.frames.size(), 1u);

  draw();
  const Frame kept = shown();
  EXPECT_EQ(kept.rgba(0, 0), 0xFFFFFFFFu);
  EXPECT_GT(kept.count(kLightText, 100, 0, 500, 85), 50);
  EXPECT_EQ(kept.inkBounds(0xFFFFFFFF, 100, 0, 500, 85).w,
            connecting.inkBounds(0xFFFFFF00, 100, 0, 500, 85).w);
}

TEST_F(FramesTest, ZeroByteEndsTheMessage) {
  useWindowRenderer();
  model.showPhase(U"Connecting...");
  model.setMessages({std::string("Ab\0cd", 5)});
  ASSERT_EQ(model.view(SDL_GetTicks() + 5000u).status, std::u32string(U"Ab\0cd", 5));
  draw();
  const Frame withZero = shown();

  StatusModel shortText;
  shortText.showPhase(U"Ab");
  installerWindow->drawFrame(shortText);
  EXPECT_EQ(shown().pixels, withZero.pixels);

  StatusModel longText;
  longText.showPhase(U"Abcd");
  installerWindow->drawFrame(longText);
  EXPECT_NE(shown().pixels, withZero.pixels);
}

TEST_F(FramesTest, EventFilterKeepsEveryEvent) {
  useWindowRenderer();
  enableCompositor();
  firstFrameAndEmptyQueue();
  const auto calls = layer.calls;

  for (SDL_Event each : {windowMoved(), event(SDL_QUIT), event(SDL_USEREVENT)}) {
    EXPECT_EQ(eventFilter(installerWindow.get(), &each), 1);
    EXPECT_EQ(eventFilter(nullptr, &each), 1);
  }
  // Installed as SDL's filter: the events stay queued.
  push(windowMoved());
  push(event(SDL_USEREVENT));
  EXPECT_EQ(queued(), (std::vector<Uint32>{SDL_WINDOWEVENT, SDL_USEREVENT}));

  EXPECT_EQ(layer.calls, calls);
  EXPECT_TRUE(compositor().isEnabledForTesting());
}

// The installation's thread queues its wake-up event, and the library runs
// the filter on that thread: the compositor, which belongs to the window's
// thread, is left alone then (checked by the assertions of the builds that
// keep them), and the event is queued as any other.
TEST_F(FramesTest, EventFilterLeavesTheCompositorToTheWindowsThread) {
  useWindowRenderer();
  enableCompositor();
  firstFrameAndEmptyQueue();
  const auto calls = layer.calls;

  std::thread([this] {
    SDL_Event moved = windowMoved();
    EXPECT_EQ(SDL_PushEvent(&moved), 1);
    SDL_Event wake = event(SDL_USEREVENT);
    EXPECT_EQ(SDL_PushEvent(&wake), 1);
  }).join();
  EXPECT_EQ(queued(), (std::vector<Uint32>{SDL_WINDOWEVENT, SDL_USEREVENT}));
  EXPECT_EQ(layer.calls, calls);
  EXPECT_TRUE(compositor().isEnabledForTesting());
}

// The window's callbacks point at it: the event filter goes before the
// window and what the filter uses are destroyed, so an event queued later
// (SDL may queue one while it takes a window down) reaches no freed object.
TEST(InstallerWindowTeardown, TheEventFilterGoesFirst) {
  HeadlessWindow headless;
  InstallerLog log("", "test");
  std::unique_ptr<InstallerWindow> opened = InstallerWindow::open(log);
  SDL_EventFilter filter = nullptr;
  void* data = nullptr;
  ASSERT_TRUE(SDL_GetEventFilter(&filter, &data));
  EXPECT_EQ(filter, &eventFilter);
  EXPECT_EQ(data, opened.get());

  opened.reset();
  filter = nullptr;
  EXPECT_FALSE(SDL_GetEventFilter(&filter, &data));
  SDL_Event moved{};
  moved.type = SDL_WINDOWEVENT;
  moved.window.event = SDL_WINDOWEVENT_MOVED;
  EXPECT_EQ(SDL_PushEvent(&moved), 1);
}

// One progress report: the stage set before it, the counts, and what the
// bar shows afterwards.
struct Report {
  const char* name;
  float stageStart;
  float stageEnd;
  std::int64_t total;
  std::int64_t done;
  // The rightmost point of the bar's middle row in full blue, -1 for none.
  int filledRightEnd;
};

void PrintTo(const Report& report, std::ostream* out) {
  *out << report.name;
}

class ProgressTest : public FramesTest, public ::testing::WithParamInterface<Report> {};

TEST_P(ProgressTest, TheBarShowsDoneOverTotalOfItsStage) {
  const Report& r = GetParam();
  useWindowRenderer();
  enableCompositor();
  model.setStage(r.stageStart, r.stageEnd);
  model.setProgress(r.done, r.total);

  draw();
  ASSERT_EQ(layer.frames.size(), 1u);
  EXPECT_EQ(filledRightEnd(layer.frames[0]), r.filledRightEnd);
}

const Report kReports[] = {
    // The transfer library's first reports, before the size is known: no
    // filled part at all, whatever the stage.
    {"DownloadNothingKnown", 0.0f, 0.5f, 0, 0, -1},
    // A size that is never announced: the end of the stage once data comes.
    {"DownloadSizeNotAnnounced", 0.0f, 0.5f, 0, 4096, 103 + 172 - 1},
    // A quarter of the download is an eighth of the bar: 43 points.
    {"DownloadQuarter", 0.0f, 0.5f, 4000, 1000, 103 + 43 - 1},
    {"DownloadMoreThanAnnounced", 0.0f, 0.5f, 4000, 5000, 103 + 172 - 1},
    {"ExtractNothingKnown", 0.5f, 1.0f, 0, 0, -1},
    {"ExtractStart", 0.5f, 1.0f, 1000, 0, 103 + 172 - 1},
    // Half the extraction is three quarters of the bar: 258 points.
    {"ExtractHalf", 0.5f, 1.0f, 1000, 500, 103 + 258 - 1},
    {"ExtractEmptyArchive", 0.5f, 1.0f, 0, 10, 103 + 345 - 1},
};

INSTANTIATE_TEST_SUITE_P(Reports, ProgressTest, ::testing::ValuesIn(kReports),
                         [](const auto& info) { return std::string(info.param.name); });

// The window in the middle of a download, as the user sees it, at normal and
// at double density. The pictures stay in the build folder (frame_scale1.png,
// frame_scale2.png); docs/frame.png is the first of them.
class DownloadPictureTest : public FramesTest, public ::testing::WithParamInterface<int> {};

TEST_P(DownloadPictureTest, IconDownloadingAndHalfTheBar) {
  const int scale = GetParam();
  useDenseRenderer(500 * scale, 140 * scale);
  model.showPhase(U"Downloading...");
  model.setStage(0.0f, 1.0f);
  model.setProgress(1, 2);
  draw();
  const Frame frame = shown();
  ASSERT_EQ(frame.pixelWidth, 500 * scale);
  ASSERT_EQ(frame.pixelHeight, 140 * scale);
  const std::string picture =
      std::string(VELTRA_TEST_OUTPUT_DIR) + "/frame_scale" + std::to_string(scale) + ".png";
  ASSERT_NE(stbi_write_png(picture.c_str(), frame.pixelWidth, frame.pixelHeight, 4,
                           frame.pixels.data(), frame.pixelWidth * 4),
            0);

  // In device pixels: the icon in its square, the status line's ink between
  // the icon and the bar's right end and above the bar, and the bar filled
  // from 103 to 274 on its middle row, its empty track up to 447.
  constexpr std::uint32_t kWhite = 0xFFFFFFFF;
  const SDL_Rect icon = frame.inkBounds(kWhite, 0, 0, 100 * scale, 140 * scale);
  EXPECT_GE(icon.x, 28 * scale);
  EXPECT_GE(icon.y, 53 * scale);
  EXPECT_LE(icon.x + icon.w, 76 * scale);
  EXPECT_LE(icon.y + icon.h, 101 * scale);

  const SDL_Rect text = frame.inkBounds(kWhite, 100 * scale, 0, 500 * scale, 80 * scale);
  EXPECT_GE(text.x, 103 * scale);
  EXPECT_NEAR(text.y, (71 - 12) * scale, 2 * scale) << "the capital D and the dots' tops";
  EXPECT_LE(text.y + text.h, 76 * scale) << "the g's descender";
  EXPECT_LT(text.x + text.w, 250 * scale);
  EXPECT_GT(frame.count(kLightText, text.x, text.y, text.x + text.w, text.y + text.h), 0);

  const int row = kBarRow * scale;
  EXPECT_EQ(frame.rgba(kBarLeft * scale + 1, row), kBarBlue);
  EXPECT_EQ(frame.rgba(275 * scale - 1, row), kBarBlue);
  EXPECT_NE(frame.rgba(275 * scale, row), kBarBlue);
  EXPECT_NE(frame.rgba(447 * scale, row), kWhite) << "the track's right end";
  EXPECT_EQ(frame.rgba(448 * scale, row), kWhite);
}

INSTANTIATE_TEST_SUITE_P(Scales, DownloadPictureTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Scale" + std::to_string(info.param);
                         });

// A frame is due exactly when a pixel it would draw differs from the last
// frame's, decided from the model and the bar's geometry: each change below
// is decided, then a frame is drawn anyway, and its pixels differ from the
// last one's exactly when the decision said so. At double density too,
// where a device pixel is half a point: the bar fills whole points, so a
// step of one device pixel inside a point changes nothing. (Before, every
// report was a change: each of these rows drew a frame.)
class FramePacingTest : public FramesTest, public ::testing::WithParamInterface<int> {};

TEST_P(FramePacingTest, AFrameIsDueExactlyWhenItsPixelsWouldChange) {
  const int scale = GetParam();
  useDenseRenderer(500 * scale, 140 * scale);
  int told = 0;
  model.watchPicture(InstallerWindow::kBarWidth, [&] { ++told; });
  model.showPhase(U"Downloading...");
  model.setStage(0.0f, 0.5f);
  FramePacer pacer(FramePacer::Clock::now());
  const std::uint32_t now = SDL_GetTicks();
  EXPECT_TRUE(pacer.wouldDiffer(model, now)) << "the first frame";
  pacer.draw(*installerWindow, model);
  Frame last = shown();

  // The bar is 345 points wide and its stage half of it: a report of n in
  // 1000 fills 345 * 0.5 * n / 1000 points, truncated.
  const struct {
    const char* what;
    std::function<void()> change;
    bool differs;
  } rows[] = {
      {"0.17 points: less than a pixel", [&] { model.setProgress(1, 1000); }, false},
      {"1.04 points: the first whole point", [&] { model.setProgress(6, 1000); }, true},
      {"1.55 points: a device pixel more at double density, inside the point",
       [&] { model.setProgress(9, 1000); }, false},
      {"2.07 points: a whole point more", [&] { model.setProgress(12, 1000); }, true},
      {"the same report again", [&] { model.setProgress(12, 1000); }, false},
      {"a notice shown", [&] { model.showNotice(U"Waiting for the network..."); }, true},
      {"the download going on under the notice, inside a point",
       [&] { model.setProgress(13, 1000); }, false},
      {"the notice cleared", [&] { model.clearNotice(); }, true},
      {"a new stage, empty", [&] { model.setStage(0.5f, 1.0f); }, true},
      {"the messages, with no switch due yet", [&] { model.setMessages({"Almost there"}); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const int toldBefore = told;
    row.change();
    EXPECT_EQ(pacer.wouldDiffer(model, now), row.differs);
    // The window is woken for a change of the picture, and for the messages,
    // whose first switch it must time.
    EXPECT_EQ(told > toldBefore, row.differs || row.what[4] == 'm');
    pacer.draw(*installerWindow, model);
    const Frame frame = shown();
    EXPECT_EQ(!(frame == last), row.differs);
    last = frame;
  }
  // A message switch that is due, and a redraw that the system asks for:
  // each makes a frame due, and only that one.
  EXPECT_TRUE(pacer.wouldDiffer(model, now + 3001)) << "a message switch due";
  EXPECT_FALSE(pacer.wouldDiffer(model, now));
  pacer.redrawRequested();
  EXPECT_TRUE(pacer.wouldDiffer(model, now)) << "an expose";
  pacer.draw(*installerWindow, model);
  EXPECT_FALSE(pacer.wouldDiffer(model, now));
  EXPECT_EQ(pacer.framesForTesting(), 12u);
}

INSTANTIATE_TEST_SUITE_P(Scales, FramePacingTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Scale" + std::to_string(info.param);
                         });

// Between frames the window's thread sleeps: until a frame that would differ
// may come (frames at most every 16 ms), or until the next message switch,
// and never longer than the guard against a lost quit signal.
TEST_F(FramesTest, BetweenFramesTheThreadSleepsUntilSomethingIsDue) {
  useWindowRenderer();
  model.watchPicture(InstallerWindow::kBarWidth, [] {});
  model.showPhase(U"Downloading...");
  model.setStage(0.0f, 1.0f);
  FramePacer pacer(FramePacer::Clock::now());
  pacer.draw(*installerWindow, model);
  const std::uint32_t drawn = SDL_GetTicks();
  EXPECT_EQ(pacer.sleep(model, drawn), FramePacer::kLongestSleep) << "nothing to show";
  model.setProgress(1, 2);
  EXPECT_FALSE(pacer.due(model, drawn)) << "too soon after the last frame";
  EXPECT_GE(pacer.sleep(model, drawn), 1u);
  EXPECT_LE(pacer.sleep(model, drawn), FramePacer::kFrameInterval);
  EXPECT_TRUE(pacer.due(model, drawn + FramePacer::kFrameInterval));
  EXPECT_EQ(pacer.sleep(model, drawn + FramePacer::kFrameInterval), 0u);
  pacer.draw(*installerWindow, model);
  model.setMessages({"Almost there"});
  const std::uint32_t after = SDL_GetTicks();
  // The first switch comes 3001 ms after the start of SDL's clock.
  const std::uint32_t untilSwitch = after >= 3001 ? 0 : 3001 - after;
  EXPECT_EQ(pacer.sleep(model, after), std::min(untilSwitch, FramePacer::kLongestSleep));
  model.showNotice(U"Waiting for the network...");
  pacer.draw(*installerWindow, model);
  EXPECT_EQ(pacer.sleep(model, SDL_GetTicks()), FramePacer::kLongestSleep)
      << "no switch while the notice shows";
}

}  // namespace

}  // namespace veltra
