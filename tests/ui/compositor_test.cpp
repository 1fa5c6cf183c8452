#include "ui/compositor.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/expect_failure.h"
#include "tests/support/headless_window.h"
#include "tests/support/recording_native_layer.h"
#include "tests/support/sdl_allocations.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

using Window = RecordingNativeLayer::Window;
using ContentView = RecordingNativeLayer::ContentView;

void fill(SDL_Renderer* renderer, SDL_Rect rect, Uint8 r, Uint8 g, Uint8 b, Uint8 a = 255) {
  SDL_SetRenderDrawColor(renderer, r, g, b, a);
  SDL_RenderFillRect(renderer, &rect);
}

bool isShown(SDL_Window* window) {
  return (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0;
}

// R, G, B, A of a surface's pixel, packed as 0xRRGGBBAA.
std::uint32_t surfaceRgba(SDL_Surface* surface, int x, int y) {
  Uint32 pixel = 0;
  SDL_LockSurface(surface);
  const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
  std::copy_n(row + x * surface->format->BytesPerPixel, surface->format->BytesPerPixel,
              reinterpret_cast<std::uint8_t*>(&pixel));
  SDL_UnlockSurface(surface);
  Uint8 r = 0, g = 0, b = 0, a = 0;
  SDL_GetRGBA(pixel, surface->format, &r, &g, &b, &a);
  return std::uint32_t{r} << 24 | std::uint32_t{g} << 16 | std::uint32_t{b} << 8 | a;
}

// The dummy video driver writes every frame the renderer presents to the
// window into the working directory as a BMP file when asked to; this turns
// that on in a fresh directory for the scope of a test.
class PresentedFrames {
 public:
  PresentedFrames() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) saved = cwd;
    if (chdir(dir.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir.path();
    setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
  }
  ~PresentedFrames() {
    unsetenv("SDL_VIDEO_DUMMY_SAVE_FRAMES");
    if (chdir(saved.c_str()) != 0) std::perror("chdir back");
  }

  // The saved frames, oldest first.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.path().c_str())) {
      while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) names.push_back(name);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The last presented frame's pixel at (x, y) as 0xRRGGBBAA.
  std::uint32_t lastRgba(int x, int y) const {
    const auto names = files();
    if (names.empty()) return 0;
    SDL_Surface* surface = SDL_LoadBMP((dir / names.back()).c_str());
    if (surface == nullptr) return 0;
    const std::uint32_t result = surfaceRgba(surface, x, y);
    SDL_FreeSurface(surface);
    return result;
  }

 private:
  TempDir dir;
  std::string saved;
};

// Aborts the test program when the guarded code has not returned in time, so
// that a deadlock shows as a failure instead of a hang.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : thread([this, what] {
          std::unique_lock<std::mutex> locked(mutex);
          if (!done.wait_for(locked, std::chrono::seconds(20), [this] { return finished; })) {
            std::fprintf(stderr, "%s did not return: deadlocked\n", what);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> locked(mutex);
      finished = true;
    }
    done.notify_all();
    thread.join();
  }

 private:
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread thread;
};

SDL_Event windowEvent(SDL_Window* window, Uint8 kind) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.windowID = SDL_GetWindowID(window);
  event.window.event = kind;
  return event;
}

// Removes and counts the queued window events of one kind.
int takeQueued(Uint8 kind) {
  SDL_PumpEvents();
  std::vector<SDL_Event> events(64);
  const int count = SDL_PeepEvents(events.data(), 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  int matching = 0;
  for (int i = 0; i < count; ++i) {
    if (events[i].type == SDL_WINDOWEVENT && events[i].window.event == kind) ++matching;
  }
  return matching;
}

// SDL with its dummy video driver and software renderer, one
// installer-like window, and a compositor that talks to a recording layer.
class CompositorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdl.emplace();
    window = sdl->window();
    renderer = sdl->renderer();
    // As the installer's filter does: the compositor hears of events queued
    // on its own thread only.
    SDL_SetEventFilter(
        [](void* data, SDL_Event* event) {
          auto* compositor = static_cast<Compositor*>(data);
          if (compositor->isOnItsThread()) compositor->onWindowEvent(*event);
          return 1;
        },
        &compositor);
  }

  void TearDown() override {
    layer.during = nullptr;
    SDL_SetEventFilter(nullptr, nullptr);
    compositor.disable();
    sdl.reset();
  }

  void frame() {
    compositor.beginFrame(window, renderer);
    compositor.endFrame(window, renderer);
  }

  // Begins a frame, which on this window of 500 x 140 pixels draws points as
  // pixels.
  void beginFrameAtScaleOne() {
    compositor.beginFrame(window, renderer);
    float scaleX = 0, scaleY = 0;
    SDL_RenderGetScale(renderer, &scaleX, &scaleY);
    EXPECT_EQ(scaleX, 1.0f);
    EXPECT_EQ(scaleY, 1.0f);
  }

  std::optional<HeadlessWindow> sdl;
  RecordingNativeLayer layer;
  Compositor compositor{layer};
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
};

TEST_F(CompositorTest, EnableInstallsTheTranslucentBackground) {
  compositor.enable(window, renderer);

  EXPECT_TRUE(compositor.isEnabledForTesting());
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"windowHandle", "installBackground"}));
  EXPECT_TRUE(layer.window.titlebarTransparent);
  EXPECT_EQ(layer.window.styleMask,
            RecordingNativeLayer::kTitled | RecordingNativeLayer::kClosable |
                RecordingNativeLayer::kMiniaturizable | RecordingNativeLayer::kFullSizeContentView);
  EXPECT_EQ(layer.window.contentView, ContentView::TranslucentBackground);

  // A second enable first gives the window back, then starts afresh.
  compositor.enable(window, renderer);
  EXPECT_EQ(layer.calls,
            (std::vector<std::string>{"windowHandle", "installBackground", "restoreWindow",
                                      "windowHandle", "installBackground"}));
  EXPECT_EQ(layer.window.contentView, ContentView::TranslucentBackground);
  frame();
  EXPECT_EQ(layer.frames.size(), 1u);
}

TEST_F(CompositorTest, EnabledFrameIsReadBackAsRgbaOverTransparentWhite) {
  PresentedFrames presented;
  compositor.enable(window, renderer);

  beginFrameAtScaleOne();
  fill(renderer, {100, 50, 20, 10}, 10, 20, 30);
  // Stored as it is, so the alpha byte shows where it lands.
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
  fill(renderer, {200, 60, 10, 10}, 200, 100, 50, 128);
  EXPECT_FALSE(isShown(window));
  compositor.endFrame(window, renderer);

  ASSERT_EQ(layer.frames.size(), 1u);
  const auto& shown = layer.frames[0];
  EXPECT_EQ(shown.pixelWidth, 500);
  EXPECT_EQ(shown.pixelHeight, 140);
  EXPECT_EQ(shown.width, 500);
  EXPECT_EQ(shown.height, 140);
  EXPECT_EQ(shown.rgba(0, 0), 0xFFFFFF00u);      // transparent white
  EXPECT_EQ(shown.rgba(499, 139), 0xFFFFFF00u);  // to the last pixel
  EXPECT_EQ(shown.rgba(100, 50), 0x0A141EFFu);
  EXPECT_EQ(shown.rgba(119, 59), 0x0A141EFFu);
  EXPECT_EQ(shown.rgba(120, 59), 0xFFFFFF00u);
  EXPECT_EQ(shown.rgba(205, 65), 0xC8643280u);
  EXPECT_TRUE(layer.window.showsFrame);
  EXPECT_TRUE(isShown(window));
  // The enabled path never presents through the renderer.
  EXPECT_TRUE(presented.files().empty());

  // The next frame starts from a cleared texture.
  frame();
  ASSERT_EQ(layer.frames.size(), 2u);
  EXPECT_EQ(layer.frames[1].rgba(100, 50), 0xFFFFFF00u);
  EXPECT_TRUE(presented.files().empty());
}

TEST_F(CompositorTest, DisableRestoresTheWindowOnceAndFramesGoToTheRenderer) {
  PresentedFrames presented;
  compositor.enable(window, renderer);
  frame();

  compositor.disable();
  EXPECT_FALSE(compositor.isEnabledForTesting());
  EXPECT_EQ(layer.calls.back(), "restoreWindow");
  EXPECT_EQ(layer.window, Window{});

  const auto calls = layer.calls;
  compositor.disable();
  EXPECT_EQ(layer.calls, calls);
  EXPECT_EQ(layer.window, Window{});

  frame();
  EXPECT_EQ(layer.frames.size(), 1u);
  EXPECT_EQ(presented.files().size(), 1u);
  EXPECT_EQ(presented.lastRgba(0, 0), 0xFFFFFFFFu);
}

TEST_F(CompositorTest, RenderTextureFailureLeavesTheWindowUntouched) {
  PresentedFrames presented;
  // The window's own frame buffer exists before memory runs out.
  int width = 0, height = 0;
  ASSERT_EQ(SDL_GetRendererOutputSize(renderer, &width, &height), 0);
  {
    LargeSdlAllocationsFail outOfMemory(500 * 140 * 4);
    expectFailure([&] { compositor.enable(window, renderer); },
                  "Failed to create render texture: Out of memory");
  }
  EXPECT_EQ(layer.calls, std::vector<std::string>{"windowHandle"});

  compositor.disable();
  EXPECT_FALSE(compositor.isEnabledForTesting());
  EXPECT_EQ(layer.calls, std::vector<std::string>{"windowHandle"});
  EXPECT_EQ(layer.window, Window{});

  frame();
  EXPECT_TRUE(layer.frames.empty());
  EXPECT_EQ(presented.files().size(), 1u);
  EXPECT_EQ(presented.lastRgba(250, 70), 0xFFFFFFFFu);
}

TEST_F(CompositorTest, MissingWindowHandleFailsEnableAndChrome) {
  layer.refuseHandle = "no window for you";
  expectFailure([&] { compositor.enable(window, renderer); },
                "Failed to get window handle: no window for you");
  compositor.disable();
  EXPECT_EQ(layer.window, Window{});
  EXPECT_FALSE(compositor.isEnabledForTesting());

  ScopedNativeLayer use(layer);
  expectFailure([&] { setWindowClosable(window, false); },
                "Failed to get window handle: no window for you");
  EXPECT_EQ(layer.window, Window{});
}

// A draw that leaves a larger target of its own in place must not make the
// read-back write past the buffer made for the render texture.
TEST_F(CompositorTest, ReadBackRefusesAFrameLargerThanTheRenderTexture) {
  compositor.enable(window, renderer);
  compositor.beginFrame(window, renderer);
  SDL_Texture* other =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 600, 200);
  ASSERT_NE(other, nullptr) << SDL_GetError();
  SDL_SetRenderTarget(renderer, other);

  expectFailure([&] { compositor.endFrame(window, renderer); },
                "Failed to read renderer pixels: the frame of 600x200 pixels does not fit the "
                "render texture");
  EXPECT_TRUE(layer.frames.empty());
  SDL_DestroyTexture(other);

  // The next frame goes through.
  frame();
  EXPECT_EQ(layer.frames.size(), 1u);
}

TEST_F(CompositorTest, DisabledFrameIsOpaqueWhiteAlsoInTheDarkAppearance) {
  PresentedFrames presented;
  layer.dark = true;
  ScopedNativeLayer use(layer);
  ASSERT_TRUE(isDarkMode());

  beginFrameAtScaleOne();
  fill(renderer, {100, 50, 20, 10}, 10, 20, 30);
  EXPECT_FALSE(isShown(window));
  EXPECT_TRUE(presented.files().empty());
  compositor.endFrame(window, renderer);

  EXPECT_TRUE(isShown(window));
  ASSERT_EQ(presented.files().size(), 1u);
  EXPECT_EQ(presented.lastRgba(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(presented.lastRgba(499, 139), 0xFFFFFFFFu);
  EXPECT_EQ(presented.lastRgba(105, 55), 0x0A141EFFu);
  EXPECT_TRUE(layer.frames.empty());

  // Later frames present again and leave the window shown.
  frame();
  EXPECT_EQ(presented.files().size(), 2u);
  EXPECT_EQ(presented.lastRgba(105, 55), 0xFFFFFFFFu);
  EXPECT_TRUE(isShown(window));
}

TEST_F(CompositorTest, CloseButtonAndAppearanceGoThroughTheNativeLayer) {
  ScopedNativeLayer use(layer);
  const unsigned long others =
      RecordingNativeLayer::kTitled | RecordingNativeLayer::kMiniaturizable;

  setWindowClosable(window, false);
  EXPECT_EQ(layer.window.styleMask, others);
  setWindowClosable(window, false);
  EXPECT_EQ(layer.window.styleMask, others);
  setWindowClosable(window, true);
  EXPECT_EQ(layer.window.styleMask, others | RecordingNativeLayer::kClosable);

  EXPECT_FALSE(isDarkMode());
  layer.dark = true;
  EXPECT_TRUE(isDarkMode());
}

TEST_F(CompositorTest, WindowMovedEventChangesNothingAndStaysQueued) {
  compositor.enable(window, renderer);
  const auto calls = layer.calls;

  SDL_Event moved = windowEvent(window, SDL_WINDOWEVENT_MOVED);
  ASSERT_EQ(SDL_PushEvent(&moved), 1) << SDL_GetError();

  EXPECT_EQ(takeQueued(SDL_WINDOWEVENT_MOVED), 1);
  EXPECT_EQ(layer.calls, calls);
  EXPECT_TRUE(compositor.isEnabledForTesting());
  // Frames still go through.
  frame();
  EXPECT_EQ(layer.frames.size(), 1u);
}

// The toolkit can report a window move synchronously while the compositor
// itself changes the window, on its own thread: the notification returns at
// once.
TEST_F(CompositorTest, WindowMovedDuringOwnOperationReturnsAtOnce) {
  int pushed = 0;
  layer.during = [&](const std::string& call) {
    if (call != "installBackground" && call != "showFrame") return;
    SDL_Event moved = windowEvent(window, SDL_WINDOWEVENT_MOVED);
    if (SDL_PushEvent(&moved) == 1) ++pushed;
  };

  {
    Watchdog watchdog("enable");
    compositor.enable(window, renderer);
  }
  {
    Watchdog watchdog("a frame");
    frame();
  }

  EXPECT_EQ(pushed, 2);
  EXPECT_EQ(takeQueued(SDL_WINDOWEVENT_MOVED), 2);
  EXPECT_EQ(layer.frames.size(), 1u);
  EXPECT_EQ(layer.window.contentView, ContentView::TranslucentBackground);
}

// Frames drawn by a renderer whose output has `pixels` while the window has
// 500 x 140 points: drawing works in points either way.
struct Density {
  const char* name;
  int pixelWidth;
  int pixelHeight;
  float scale;
  bool enabled;
};

class CompositorDensityTest : public CompositorTest,
                              public ::testing::WithParamInterface<Density> {};

TEST_P(CompositorDensityTest, ScalesPointsToPixels) {
  const Density& density = GetParam();
  SDL_Surface* output = SDL_CreateRGBSurfaceWithFormat(0, density.pixelWidth, density.pixelHeight,
                                                       32, SDL_PIXELFORMAT_ABGR8888);
  ASSERT_NE(output, nullptr) << SDL_GetError();
  SDL_Renderer* dense = SDL_CreateSoftwareRenderer(output);
  ASSERT_NE(dense, nullptr) << SDL_GetError();

  if (density.enabled) compositor.enable(window, dense);
  compositor.beginFrame(window, dense);
  float scaleX = 0, scaleY = 0;
  SDL_RenderGetScale(dense, &scaleX, &scaleY);
  EXPECT_EQ(scaleX, density.scale);
  EXPECT_EQ(scaleY, density.scale);
  fill(dense, {10, 10, 20, 5}, 10, 20, 30);
  compositor.endFrame(window, dense);

  const int s = static_cast<int>(density.scale);
  const std::uint32_t background = density.enabled ? 0xFFFFFF00u : 0xFFFFFFFFu;
  auto pixel = [&](int x, int y) {
    return density.enabled ? layer.frames.at(0).rgba(x, y) : surfaceRgba(output, x, y);
  };
  if (density.enabled) {
    ASSERT_EQ(layer.frames.size(), 1u);
    EXPECT_EQ(layer.frames[0].pixelWidth, density.pixelWidth);
    EXPECT_EQ(layer.frames[0].pixelHeight, density.pixelHeight);
    EXPECT_EQ(layer.frames[0].width, 500);
    EXPECT_EQ(layer.frames[0].height, 140);
  } else {
    EXPECT_TRUE(layer.frames.empty());
  }
  EXPECT_EQ(pixel(10 * s - 1, 10 * s - 1), background);
  EXPECT_EQ(pixel(10 * s, 10 * s), 0x0A141EFFu);
  EXPECT_EQ(pixel(30 * s - 1, 15 * s - 1), 0x0A141EFFu);
  EXPECT_EQ(pixel(30 * s, 15 * s), background);
  EXPECT_EQ(pixel(density.pixelWidth - 1, density.pixelHeight - 1), background);

  compositor.disable();
  SDL_DestroyRenderer(dense);
  SDL_FreeSurface(output);
}

const Density kDensities[] = {
    // Output and window sizes agree.
    {"SameSizeEnabled", 500, 140, 1.0f, true},
    {"SameSizeDisabled", 500, 140, 1.0f, false},
    // A display of density 2.
    {"DoubleEnabled", 1000, 280, 2.0f, true},
    {"DoubleDisabled", 1000, 280, 2.0f, false},
};

INSTANTIATE_TEST_SUITE_P(Densities, CompositorDensityTest, ::testing::ValuesIn(kDensities),
                         [](const auto& info) { return std::string(info.param.name); });

// This build's own layer has no windowing toolkit behind it.
TEST_F(CompositorTest, WithoutToolkitFramesArePresentedOnOpaqueWhite) {
  PresentedFrames presented;
  Compositor system;
  const char kNoToolkit[] =
      "Failed to get window handle: this system has no native windowing toolkit";
  expectFailure([&] { system.enable(window, renderer); }, kNoToolkit);
  system.disable();
  expectFailure([&] { setWindowClosable(window, false); }, kNoToolkit);
  EXPECT_FALSE(isDarkMode());

  system.beginFrame(window, renderer);
  fill(renderer, {100, 50, 20, 10}, 10, 20, 30);
  EXPECT_FALSE(isShown(window));
  system.endFrame(window, renderer);
  EXPECT_TRUE(isShown(window));
  ASSERT_EQ(presented.files().size(), 1u);
  EXPECT_EQ(presented.lastRgba(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(presented.lastRgba(105, 55), 0x0A141EFFu);
  EXPECT_TRUE(layer.calls.empty());
}

}  // namespace

}  // namespace veltra
