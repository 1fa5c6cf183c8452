#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "app/installer.h"
#include "install/utf8_to_wide.h"

namespace {

constexpr std::uint32_t kRotationInterval = 3001;  // ms: "more than three seconds"
// Between the end of one frame and the next one drawn for a progress report:
// presenting waits for the display, so a frame per report would make the
// work wait on the screen.
constexpr std::uint32_t kProgressFrameInterval = 40;  // ms
constexpr float kHighDensityScale = 1.5f;

// The window's layout, in points.
constexpr int kIconX = 28;
constexpr int kIconY = 53;
constexpr int kIconSize = 48;
constexpr int kBarX = 103;
constexpr int kBarY = 89;
constexpr int kBarWidth = 345;
constexpr int kBarHeight = 7;
constexpr std::uint8_t kEmptyTrackAlpha = 51;  // 20 %
constexpr int kStatusX = 103;
constexpr int kStatusBaseline = 71;
constexpr int kStatusPixelSize = 16;
constexpr std::uint32_t kStatusLight = 0xFF3D3D3D;  // 0xAABBGGRR
constexpr std::uint32_t kStatusDark = 0xFFC2C2C2;

}  // namespace

void Installer::renderFrame() {
  try {
    const std::uint32_t now = SDL_GetTicks();
    // Unsigned arithmetic: a wrapped tick counter still gives the elapsed time.
    if (now - lastMessageSwitch >= kRotationInterval && !messages.empty()) {
      // Set first: a message that cannot be converted is not retried at once.
      lastMessageSwitch = now;
      const auto index = static_cast<std::size_t>(std::rand()) % messages.size();
      status = utf8ToWide(messages[index]);
    }

    compositor.beginFrame(window, renderer);
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    SDL_RenderGetScale(renderer, &scaleX, &scaleY);
    if (scaleX > kHighDensityScale && scaleY > kHighDensityScale) {
      icon96.draw(renderer, kIconX, kIconY, kIconSize, kIconSize);
    } else {
      icon48.draw(renderer, kIconX, kIconY);
    }
    progressBar.draw(renderer, kBarX, kBarY, kBarWidth, kBarHeight, kEmptyTrackAlpha);
    font.drawText(renderer, isDarkMode() ? kStatusDark : kStatusLight, kStatusX, kStatusBaseline,
                  kStatusPixelSize, status.c_str());
    compositor.endFrame(window, renderer);
  } catch (const std::exception&) {
    // Not fatal: the rest of this frame is lost and later frames go straight
    // through the renderer.
    compositor.disable();
  }
  framed = true;
  lastFrameEnd = SDL_GetTicks();

  drainEvents();
}

void Installer::renderProgressFrame() {
  if (!framed || SDL_GetTicks() - lastFrameEnd >= kProgressFrameInterval) {
    renderFrame();
  } else {
    drainEvents();
  }
}

void Installer::drainEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    // Events behind the quit request stay queued.
    if (event.type == SDL_QUIT) throw std::runtime_error("Aborted");
  }
}

int eventFilter(void* userData, SDL_Event* event) {
  if (userData != nullptr) {
    auto* installer = static_cast<Installer*>(userData);
    try {
      installer->compositor.onWindowEvent(*event);
    } catch (const std::exception&) {
      // Not fatal: frames are presented by the renderer from now on.
      installer->compositor.disable();
    }
  }
  return 1;
}

int onDownloadProgress(void* userData, std::int64_t downloadTotal, std::int64_t downloaded,
                       std::int64_t, std::int64_t) {
  if (userData == nullptr) return 0;
  auto* installer = static_cast<Installer*>(userData);
  installer->downloadedBytes = downloaded;
  // No test for a zero total: 0/0 is not a number, which the bar shows as
  // empty, and n/0 is infinite, which it clamps to full.
  installer->progressBar.setFraction(static_cast<float>(downloaded) /
                                     static_cast<float>(downloadTotal));
  installer->renderProgressFrame();
  return 0;
}

bool onExtractProgress(void* userData, std::uint64_t entryCount, std::uint64_t,
                       std::int64_t totalBytes, std::int64_t bytesDone) {
  if (userData == nullptr) return false;
  auto* installer = static_cast<Installer*>(userData);
  installer->extractedEntries = entryCount;
  installer->extractedBytes = totalBytes;
  installer->progressBar.setFraction(static_cast<float>(bytesDone) /
                                     static_cast<float>(totalBytes));
  installer->renderProgressFrame();
  return true;
}
