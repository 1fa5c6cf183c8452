#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "app/window/status_model.h"
#include "ui/native/native_window.h"

namespace veltra {

// What the window tells the accessibility system (VoiceOver), decided from
// the status model's views: the window is one picture, so the system learns
// of the status line and the bar only through this.
//
// The window is exposed as one progress indicator: its label is the status
// line as drawn, its value the bar's filled part in whole percent of the
// whole bar. What changes is told sparingly, each change once:
// - the value, each time the bar crosses into a further tenth (however many
//   tenths one frame jumps);
// - a new phase, the notice ("Waiting for the network...") and the phase
//   again once the notice goes, as announcements; a phase is told even while
//   a service message hides it from the status line;
// - the service's messages never: they rotate every few seconds, and are
//   read only when the user asks for the indicator;
// - a failure, as an announcement of high priority.
//
// Thread: the window's; it holds no lock.
class AccessibilityModel {
 public:
  struct Announcement {
    std::string text;  // UTF-8
    AnnouncementPriority priority = AnnouncementPriority::kMedium;
    bool operator==(const Announcement& other) const {
      return text == other.text && priority == other.priority;
    }
  };

  // What one frame hands to the accessibility system.
  struct Update {
    // The status line up to its first zero character, as drawn (UTF-8).
    std::string label;
    // The bar's filled part, in percent of the whole bar.
    int value = 0;
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 100;
    // Whether to tell that the value changed.
    bool valueChanged = false;
    // In the order they are to be spoken.
    std::vector<Announcement> announcements;
  };

  // The update for a frame that shows `view`. Throws only std::bad_alloc.
  Update frame(const StatusModel::View& view);
  // The announcement of a failure's text, high priority; once: any later
  // failure, or frame, announces nothing more. The label and value stay
  // those of the last frame.
  Update failed(const std::string& text);

 private:
  bool framed_ = false;
  bool failed_ = false;
  std::u32string phase_;
  std::u32string notice_;
  // The tenth of the bar last told (value / 10).
  int toldTenth_ = 0;
  Update last_;
};

// Hands an AccessibilityModel's updates for one window to the native layer
// (nativeLayer()), and takes the window's element away again when it goes.
// Never throws: a frame whose update cannot be made tells nothing.
//
// Thread: the window's.
class WindowAccessibility {
 public:
  WindowAccessibility() = default;
  // Withdraws the element from the window, which must still exist.
  ~WindowAccessibility();
  WindowAccessibility(const WindowAccessibility&) = delete;
  WindowAccessibility& operator=(const WindowAccessibility&) = delete;

  // For each frame drawn into `window` from `view`.
  void frame(SDL_Window* window, const StatusModel::View& view) noexcept;
  // When the installation failed with `text`, before the error box shows.
  void failed(SDL_Window* window, const std::string& text) noexcept;

 private:
  void handOver(SDL_Window* window, const AccessibilityModel::Update& update);

  AccessibilityModel model_;
  // The window the element was handed to, if any.
  SDL_Window* window_ = nullptr;
};

}  // namespace veltra
