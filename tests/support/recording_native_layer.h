#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/image.h"
#include "ui/native/native_window.h"

namespace veltra {

// A native layer for tests: it accepts every call, keeps a model of the one
// window it stands for (title bar, style bits, content view, frame image)
// and records each call, so the compositor's enabled path runs for real
// without a windowing toolkit.
class RecordingNativeLayer final : public NativeWindowLayer {
 public:
  // The toolkit's style bits this model tracks.
  static constexpr unsigned long kTitled = 1ul << 0;
  static constexpr unsigned long kClosable = 1ul << 1;
  static constexpr unsigned long kMiniaturizable = 1ul << 2;
  static constexpr unsigned long kFullSizeContentView = 1ul << 15;

  enum class ContentView { Own, TranslucentBackground };

  // The window as a user would see it.
  struct Window {
    bool titlebarTransparent = false;
    unsigned long styleMask = kTitled | kClosable | kMiniaturizable;
    ContentView contentView = ContentView::Own;
    bool showsFrame = false;
    bool operator==(const Window& other) const {
      return titlebarTransparent == other.titlebarTransparent && styleMask == other.styleMask &&
             contentView == other.contentView && showsFrame == other.showsFrame;
    }
  };

  // One frame handed over by showFrame: a copy of its pixels, and its size
  // in points.
  struct Frame : Image {
    int width = 0;
    int height = 0;
  };

  // Settings.
  bool dark = false;
  // When set, windowHandle fails with this text in SDL_GetError.
  std::string refuseHandle;
  // Runs inside every call, after the call's own effect, with the call's
  // name: "windowHandle", "installBackground", "restoreWindow", "showFrame",
  // "setCloseButton", "darkAppearance".
  std::function<void(const std::string& call)> during;

  // What was seen.
  Window window;
  std::vector<std::string> calls;
  std::vector<Frame> frames;
  // The handle every successful windowHandle returns.
  void* handle() { return &window; }

  void* windowHandle(SDL_Window* sdlWindow) override;
  void installBackground(void* handle) override;
  void restoreWindow(void* handle) override;
  void showFrame(void* handle, const std::uint8_t* pixels, int pixelWidth, int pixelHeight,
                 int width, int height) override;
  void setCloseButton(void* handle, bool closable) override;
  bool darkAppearance() override;

 private:
  void record(const std::string& call);
  void check(void* handle, const char* call);
};

}  // namespace veltra
