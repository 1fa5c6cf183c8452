#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/thread_checker.h"
#include "ui/native/native_window.h"
#include "ui/sdl_owners.h"

namespace veltra {

// Presents the installer's frames over a translucent window background.
//
// While enabled, the renderer draws each frame into an offscreen texture on
// transparent white; endFrame reads it back and hands it to the native layer,
// which shows it as an image over the background. While disabled (initially,
// after disable, or on a system without a native toolkit) the same calls make
// the renderer draw into the window on opaque white and present it.
//
// Every throwing operation throws Failure with the failing step's prefix
// ("Failed to get window handle: ", "Failed to get render size: ",
// "Failed to create render texture: ", "Failed to read renderer pixels: ")
// followed by SDL's error text (enable may also throw
// std::bad_alloc for the frame buffer). The caller answers any failure with
// disable().
//
// Thread: the window's, the one that makes it, draws and takes the events;
// asserted.
// Nothing else touches it, so it needs no lock: a window-moved notification
// (onWindowEvent) can only come between two of its operations, or from
// inside one on that same thread, and never has to wait for one.
class Compositor {
 public:
  // Uses the process's native layer (nativeLayer()) as it is at construction.
  Compositor();
  explicit Compositor(NativeWindowLayer& layer);
  // Disables; the renderer and window must still exist if it is enabled.
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Starts from disable(), then takes the native window, creates the render
  // texture of the renderer's output size and installs the background. A
  // failure before the background is installed leaves the window itself as
  // it was.
  void enable(SDL_Window* window, SDL_Renderer* renderer);
  // Gives the window its own content back and frees the texture and buffer.
  // Never throws; does nothing when already disabled.
  void disable();
  // Chooses the target (the texture while enabled, else the window), clears
  // it and scales drawing so that callers work in the window's points.
  void beginFrame(SDL_Window* window, SDL_Renderer* renderer);
  // Shows the frame (read back while enabled, presented while disabled) and
  // then the window, which stays hidden until the first frame.
  void endFrame(SDL_Window* window, SDL_Renderer* renderer);
  // Told of every window event on the window's thread. Changes nothing and
  // never throws: with every compositor operation on this one thread, there
  // is nothing a window-moved notification must wait for.
  void onWindowEvent(const SDL_Event& event);

  // For tests only; the window never calls it. True between a successful
  // enable and the next disable.
  bool isEnabledForTesting() const { return renderTexture_ != nullptr; }
  // Whether the caller runs on the compositor's thread, the one that made
  // it. Callable from any thread (an event filter runs on whichever thread
  // queues an event).
  bool isOnItsThread() const { return thread_.isBoundThread(); }

 private:
  ThreadChecker thread_;
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::size_t pixelsSize_ = 0;
  SdlTexture renderTexture_;
  void* nativeWindow_ = nullptr;
  bool backgroundInstalled_ = false;
  NativeWindowLayer* layer_;
};

// Shows or removes the window's close button. Throws "Failed to get window
// handle: " + SDL's error text when the native window cannot
// be reached (always, on a system without a native toolkit).
void setWindowClosable(SDL_Window* window, bool closable);

// True when the system uses its dark appearance. Never throws.
bool isDarkMode();

// The native layer the compositor and the chrome functions use: the system's
// own unless a ScopedNativeLayer is in force.
NativeWindowLayer& nativeLayer();

// Puts another native layer in place of the system's for its lifetime, for
// tests that watch the native calls. Not for concurrent use.
class ScopedNativeLayer {
 public:
  explicit ScopedNativeLayer(NativeWindowLayer& layer);
  ~ScopedNativeLayer();
  ScopedNativeLayer(const ScopedNativeLayer&) = delete;
  ScopedNativeLayer& operator=(const ScopedNativeLayer&) = delete;

 private:
  NativeWindowLayer* previous_;
};

}  // namespace veltra
