#pragma once

#include <SDL.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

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
// Every throwing operation throws Failure with the failing step's
// prefix ("Failed to get window handle: ", "Failed to get render size: ",
// "Failed to create render texture: ", "Failed to read renderer pixels: ")
// followed by the media library's error text (enable may also throw
// std::bad_alloc for the frame buffer), and has released the lock by then.
// The caller answers any failure with disable().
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
  // Never throws; does nothing when already disabled. Takes no lock: call it
  // only while no other compositor operation runs on this thread.
  void disable();
  // Chooses the target (the texture while enabled, else the window), clears
  // it and scales drawing so that callers work in the window's points.
  void beginFrame(SDL_Window* window, SDL_Renderer* renderer);
  // Shows the frame (read back while enabled, presented while disabled) and
  // then the window, which stays hidden until the first frame.
  void endFrame(SDL_Window* window, SDL_Renderer* renderer);
  // For a window-moved event, waits until no compositor operation is in
  // progress on another thread; every other event is ignored. Never changes
  // anything, never throws.
  void onWindowEvent(const SDL_Event& event);

  // True between a successful enable and the next disable.
  bool isEnabled() const { return renderTexture != nullptr; }

 private:
  class LockScope;

  // Not recursive. lockOwner names the thread holding it, so that a
  // notification delivered on that same thread while it holds the lock
  // returns instead of waiting on itself.
  std::mutex lock;
  std::atomic<std::thread::id> lockOwner{};
  std::unique_ptr<std::uint8_t[]> pixels;
  std::size_t pixelsSize = 0;
  SdlTexture renderTexture;
  void* nativeWindow = nullptr;
  bool backgroundInstalled = false;
  NativeWindowLayer* layer;
};

// Shows or removes the window's close button. Throws "Failed to get window
// handle: " + the media library's error text when the native window cannot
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
  NativeWindowLayer* previous;
};

}  // namespace veltra
