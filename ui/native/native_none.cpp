//===- native_none.cpp - systems without a native windowing toolkit ------===//
//
// Only what a system without AppKit can offer lives here: no window handle,
// so the compositor cannot be enabled and frames are presented by the
// renderer; no close button to remove; no dark appearance. No toolkit header
// may be included in this file.
//
//===----------------------------------------------------------------------===//

#include "ui/native/native_window.h"

namespace veltra {

namespace {

class NoNativeLayer final : public NativeWindowLayer {
 public:
  void* windowHandle(SDL_Window*) override {
    SDL_SetError("this system has no native windowing toolkit");
    return nullptr;
  }
  // Never reached: without a window handle nothing asks for these.
  void installBackground(void*) override {}
  void restoreWindow(void*) override {}
  void showFrame(void*, const std::uint8_t*, int, int, int, int) override {}
  void setCloseButton(void*, bool) override {}
  bool darkAppearance() override { return false; }
};

}  // namespace

NativeWindowLayer& systemNativeLayer() {
  static NoNativeLayer layer;
  return layer;
}

}  // namespace veltra
