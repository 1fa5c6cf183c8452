//===- native_none.cpp - systems without a native windowing toolkit ------===//
//
// Only what a system without AppKit can offer lives here: no window handle,
// so the compositor cannot be enabled and frames are presented by the
// renderer; no close button to remove; no dark appearance; no accessibility
// system to tell what the window shows; frames drawn in software. No toolkit
// header may be included in this file.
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
  // No accessibility system to tell: the window's content stays unexposed.
  void setAccessibleProgress(SDL_Window*, const std::string&, double, double, double) override {}
  void postAccessibleValueChanged(SDL_Window*) override {}
  void requestAnnouncement(SDL_Window*, const std::string&, AnnouncementPriority) override {}
  void removeAccessibleProgress(SDL_Window*) override {}
};

}  // namespace

NativeWindowLayer& systemNativeLayer() {
  static NoNativeLayer layer;
  return layer;
}

SDL_Renderer* createWindowRenderer(SDL_Window* window) {
  // A frame is 500 x 140 pixels and a few copies, which SDL's software
  // renderer draws in about a millisecond: the very pixels that the frame
  // tests read back, with no graphics driver to start. An OpenGL renderer
  // costs its driver's start and some 90 MB, and where there is no GPU
  // (Mesa's llvmpipe) it compiles its pipeline at the first draw, a quarter
  // to half a second before the window can appear. The frames go straight
  // into the window's framebuffer (shared memory on X11), not through an
  // OpenGL texture, which SDL would otherwise put in between. The variable
  // SDL_FRAMEBUFFER_ACCELERATION still decides when it is set.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Renderer* software = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE)) {
    return software;
  }
  // A video driver without a framebuffer of its own (Wayland's) draws
  // through the accelerated renderer.
  return SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
}

}  // namespace veltra
