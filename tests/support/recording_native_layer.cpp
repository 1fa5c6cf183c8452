/*
 * Plays the native window layer on a plain struct. Each call that takes a handle checks it,
 * changes the model and ends in record, which logs the name and then runs the test's hook. The
 * handle is the address of the `window` member, so it is valid only while this object lives and
 * stays in place.
 */
#include "tests/support/recording_native_layer.h"

#include <gtest/gtest.h>

namespace veltra {

void RecordingNativeLayer::record(const std::string& call) {
  calls.push_back(call);
  // Runs last, so the hook already sees this call in `calls` and its effect on the model.
  if (during) during(call);
}

void RecordingNativeLayer::check(void* handle, const char* call) {
  // EXPECT_EQ marks the test failed but lets the call go on.
  EXPECT_EQ(handle, &window) << call << " got a handle this layer never gave out";
}

void* RecordingNativeLayer::windowHandle(SDL_Window* sdlWindow) {
  EXPECT_NE(sdlWindow, nullptr);
  if (!refuseHandle.empty()) {
    SDL_SetError("%s", refuseHandle.c_str());
    record("windowHandle");
    return nullptr;
  }
  record("windowHandle");
  return &window;
}

void RecordingNativeLayer::installBackground(void* handle) {
  check(handle, "installBackground");
  window.titlebarTransparent = true;
  window.styleMask |= kFullSizeContentView;
  window.contentView = ContentView::TranslucentBackground;
  record("installBackground");
}

void RecordingNativeLayer::restoreWindow(void* handle) {
  check(handle, "restoreWindow");
  window.titlebarTransparent = false;
  window.styleMask &= ~kFullSizeContentView;
  window.contentView = ContentView::Own;
  window.showsFrame = false;
  record("restoreWindow");
}

void RecordingNativeLayer::showFrame(void* handle, const std::uint8_t* pixels, int pixelWidth,
                                     int pixelHeight, int width, int height) {
  check(handle, "showFrame");
  Frame frame;
  // Copies four bytes per pixel with no row padding: a 2 by 3 frame takes 24 bytes. The caller's
  // buffer may go away afterwards.
  frame.pixels.assign(pixels, pixels + static_cast<std::size_t>(pixelWidth) *
                                           static_cast<std::size_t>(pixelHeight) * 4);
  frame.pixelWidth = pixelWidth;
  frame.pixelHeight = pixelHeight;
  frame.width = width;
  frame.height = height;
  frames.push_back(std::move(frame));
  // Like the toolkit, the image shows only inside the translucent background.
  window.showsFrame = window.contentView == ContentView::TranslucentBackground;
  record("showFrame");
}

void RecordingNativeLayer::setCloseButton(void* handle, bool closable) {
  check(handle, "setCloseButton");
  // Clearing first covers both cases and leaves the other style bits alone.
  window.styleMask &= ~kClosable;
  if (closable) window.styleMask |= kClosable;
  record("setCloseButton");
}

bool RecordingNativeLayer::darkAppearance() {
  record("darkAppearance");
  return dark;
}

}  // namespace veltra
