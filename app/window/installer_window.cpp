#include "app/window/installer_window.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "ui/native/native_window.h"
#include "ui/sdl_error.h"

namespace veltra {

namespace {

constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 140;
constexpr float kHighDensityScale = 1.5f;

// The window's layout, in points.
constexpr int kIconX = 28;
constexpr int kIconY = 53;
constexpr int kIconSize = 48;
constexpr int kBarX = 103;
constexpr int kBarY = 89;
constexpr int kBarHeight = 7;
constexpr std::uint8_t kEmptyTrackAlpha = 51;  // 20 %
constexpr int kStatusX = 103;
constexpr int kStatusBaseline = 71;
constexpr int kStatusPixelSize = 16;
constexpr std::uint32_t kStatusLight = 0xFF3D3D3D;  // 0xAABBGGRR
constexpr std::uint32_t kStatusDark = 0xFFC2C2C2;

}  // namespace

SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point*, void* userData) {
  return userData != nullptr ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

int eventFilter(void* userData, SDL_Event* event) {
  // The library calls the filter on whichever thread queues an event (the
  // installation's thread queues its wake-up): only the window's own
  // thread may touch the compositor.
  if (userData != nullptr) {
    Compositor& compositor = static_cast<InstallerWindow*>(userData)->compositor_;
    if (compositor.isOnItsThread()) compositor.onWindowEvent(*event);
  }
  return 1;
}

namespace {

// Rasterises the status line's glyphs on a thread of its own while the
// window and renderer are made, which take about as long; joined on every
// way out.
class FontPreparation {
 public:
  explicit FontPreparation(FontBase& font)
      : thread_([&font] {
          try {
            font.prepare(kStatusPixelSize);
          } catch (const std::exception&) {
            // Not fatal: the first frame tries again, and fails as a frame.
          }
        }) {}
  ~FontPreparation() { thread_.join(); }
  FontPreparation(const FontPreparation&) = delete;
  FontPreparation& operator=(const FontPreparation&) = delete;

 private:
  std::thread thread_;
};

}  // namespace

std::unique_ptr<InstallerWindow> InstallerWindow::open(InstallerLog& log) {
  std::unique_ptr<InstallerWindow> opened(new InstallerWindow());
  opened->log_ = &log;
  {
    const FontPreparation preparation(opened->font_);
    opened->create();
  }
  opened->setUpChrome();
  return opened;
}

void InstallerWindow::create() {
  // Hidden until the first frame has been presented.
  window_.reset(SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 kWindowWidth, kWindowHeight,
                                 SDL_WINDOW_HIDDEN | SDL_WINDOW_INPUT_FOCUS |
                                     SDL_WINDOW_MOUSE_FOCUS | SDL_WINDOW_ALLOW_HIGHDPI));
  if (!window_) failWithSdlError("Failed to create window: ");
  renderer_.reset(createWindowRenderer(window_.get()));
  if (!renderer_) failWithSdlError("Failed to create renderer: ");
}

std::unique_ptr<InstallerWindow> InstallerWindow::adoptForTesting(SDL_Window* window,
                                                                  SDL_Renderer* renderer) {
  return std::unique_ptr<InstallerWindow>(new InstallerWindow(window, renderer));
}

InstallerWindow::InstallerWindow(SDL_Window* window, SDL_Renderer* renderer)
    : window_(window), renderer_(renderer) {}

InstallerWindow::~InstallerWindow() {
  // SDL's callbacks point at this object: they go first, so
  // that nothing it does while the members are taken down reaches them.
  if (chromeSetUp_) {
    SDL_SetEventFilter(nullptr, nullptr);
    SDL_SetWindowHitTest(window(), nullptr, nullptr);
  }
  // While renderer and window still exist, the window gets its own content
  // back and the frame texture goes.
  compositor_.disable();
  font_.release();
  progressBar_.release();
  icon96_.release();
  icon48_.release();
}

void InstallerWindow::setUpChrome() {
  chromeSetUp_ = true;
  // Not checked: without it the window only drags by its title bar.
  SDL_SetWindowHitTest(window(), hitTest, this);
  // Replaces any earlier filter and drops what was queued until now.
  SDL_SetEventFilter(eventFilter, this);
  try {
    compositor_.enable(window(), renderer_.get());
  } catch (const std::exception& failure) {
    // Not fatal: frames are presented by the renderer on white instead.
    compositor_.disable();
    tolerated("Failed to enable compositor: ", failure);
  }
  try {
    setWindowClosable(window(), false);
  } catch (const std::exception& failure) {
    // Not fatal: the window keeps its close button.
    tolerated("Failed to disable window close: ", failure);
  }
}

std::uint64_t InstallerWindow::drawFrame(StatusModel& model) {
  try {
    const StatusModel::View view = model.view(SDL_GetTicks());
    accessibility_.frame(window(), view);
    draw(view);
    return view.pictureRevision;
  } catch (const std::exception& failure) {
    // Not fatal: the rest of this frame is lost and later frames go straight
    // through the renderer. A failure that recurs every frame is told once.
    compositor_.disable();
    if (failure.what() != lastFrameFailure_) {
      lastFrameFailure_ = failure.what();
      tolerated("Failed to render: ", failure);
    }
  }
  // What failed is not drawn again until something changes.
  return model.pictureRevision();
}

void InstallerWindow::announceFailure(const std::string& text) {
  accessibility_.failed(window(), text);
}

void InstallerWindow::tolerated(const char* prefix, const std::exception& failure) {
  if (log_ != nullptr) log_->tolerated(prefix, failure);
}

void InstallerWindow::draw(const StatusModel::View& view) {
  SDL_Renderer* const renderer = renderer_.get();
  compositor_.beginFrame(window(), renderer);
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  SDL_RenderGetScale(renderer, &scaleX, &scaleY);
  if (scaleX > kHighDensityScale && scaleY > kHighDensityScale) {
    icon96_.draw(renderer, kIconX, kIconY, kIconSize, kIconSize);
  } else {
    icon48_.draw(renderer, kIconX, kIconY);
  }
  progressBar_.setRange(view.stageStart, view.stageEnd, 0.0f);
  progressBar_.setFraction(view.fraction);
  progressBar_.draw(renderer, kBarX, kBarY, kBarWidth, kBarHeight, kEmptyTrackAlpha);
  font_.drawText(renderer, isDarkMode() ? kStatusDark : kStatusLight, kStatusX, kStatusBaseline,
                 kStatusPixelSize, view.status.c_str());
  compositor_.endFrame(window(), renderer);
}

}  // namespace veltra
