#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

namespace veltra {

// How urgently an announcement is to be spoken: kMedium after what the
// screen reader is saying, kHigh at once, over it.
enum class AnnouncementPriority { kMedium, kHigh };

// The few window operations that need the system's own windowing toolkit:
// a translucent background behind the window's content, per-frame images
// shown over it, the close button and the system appearance.
//
// Each system provides one layer (systemNativeLayer); tests provide their
// own to watch what the compositor asks of it. Apart from windowHandle, the
// operations report no failures.
class NativeWindowLayer {
 public:
  virtual ~NativeWindowLayer() = default;

  // The toolkit's window behind the SDL window, or nullptr with the reason
  // left in SDL_GetError.
  virtual void* windowHandle(SDL_Window* window) = 0;
  // Makes the title bar transparent, lets the content span the whole window
  // and puts a translucent background view in place of the window's own
  // content view, which it keeps for restoreWindow.
  virtual void installBackground(void* window) = 0;
  // Undoes installBackground and drops the frame image, giving the window its
  // own content view back.
  virtual void restoreWindow(void* window) = 0;
  // Shows one frame over the background: pixelWidth x pixelHeight pixels of
  // R, G, B, A bytes (alpha not premultiplied) fitted into width x height
  // points. The pixels are read in place, so the caller keeps them alive and
  // unchanged until the next showFrame or restoreWindow.
  virtual void showFrame(void* window, const std::uint8_t* pixels, int pixelWidth, int pixelHeight,
                         int width, int height) = 0;
  // Removes the title bar's close button, and puts it back when closable.
  virtual void setCloseButton(void* window, bool closable) = 0;
  // True when the system draws in its dark appearance.
  virtual bool darkAppearance() = 0;

  // The window's content as the accessibility system sees it: one progress
  // indicator over the whole window, made at the first call and kept in
  // the window's content view (also after the compositor changes it). Each
  // call sets its label (UTF-8), value, minimum and maximum. A layer without
  // an accessibility system ignores these four calls, and so does the
  // default; a window whose toolkit window cannot be reached is left alone.
  virtual void setAccessibleProgress(SDL_Window* /*window*/, const std::string& /*label*/,
                                     double /*value*/, double /*minimum*/, double /*maximum*/) {}
  // Tells the accessibility system that the indicator's value changed.
  virtual void postAccessibleValueChanged(SDL_Window* /*window*/) {}
  // Asks the screen reader to speak `text` (UTF-8) with `priority`.
  virtual void requestAnnouncement(SDL_Window* /*window*/, const std::string& /*text*/,
                                   AnnouncementPriority /*priority*/) {}
  // Takes the indicator out of the window and lets it go; before the window
  // is destroyed.
  virtual void removeAccessibleProgress(SDL_Window* /*window*/) {}
};

// The layer of the system this build is for.
NativeWindowLayer& systemNativeLayer();

// Makes the renderer that draws the installer's frames into `window`, the
// one that suits this system, or returns nullptr with the reason left in
// SDL_GetError.
SDL_Renderer* createWindowRenderer(SDL_Window* window);

}  // namespace veltra
