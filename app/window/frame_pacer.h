#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/window/status_model.h"

namespace veltra {

class InstallerWindow;

// When the window's thread draws, and what the log tells of it. A frame is
// drawn only when a pixel it would draw differs from the last frame's: the
// first frame, a change of the picture (the status line's text, or the
// bar's filled part by a whole pixel: StatusModel::pictureRevision), a
// message switch that is due, and a redraw that the system asks for (an
// expose, a change of display or scale). Frames come at most every
// kFrameInterval. In between, the thread sleeps for events: the model's
// changes wake it (StatusModel::watchPicture), and so does the next message
// switch; nothing else.
//
// Thread: the window's.
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // The shortest time between two frames, about a display's pace.
  static constexpr std::uint32_t kFrameInterval = 16;  // ms
  // The longest sleep: a quit signal that lands in the instant before the
  // sleep begins wakes nothing, and is heard then.
  static constexpr std::uint32_t kLongestSleep = 250;  // ms

  explicit FramePacer(Clock::time_point started) : started_(started) {}

  bool framed() const { return framed_; }
  // For tests only; the installer never calls it (report() tells the log).
  std::uint64_t framesForTesting() const { return frames_; }

  // The system asks for the window to be drawn again.
  void redrawRequested() { redraw_ = true; }
  // Whether a frame drawn at `now` (SDL's milliseconds) would show other
  // pixels than the last one.
  bool wouldDiffer(const StatusModel& status, std::uint32_t now) const;
  // Whether to draw at `now`: a frame would differ, and the last one is at
  // least kFrameInterval old.
  bool due(const StatusModel& status, std::uint32_t now) const;
  // How long to sleep for events from `now`: until a frame that would
  // differ may be drawn, or the next message switch, at most kLongestSleep.
  std::uint32_t sleep(const StatusModel& status, std::uint32_t now) const;

  // Draws; a change made while the frame is drawn is drawn by the next one.
  void draw(InstallerWindow& window, StatusModel& status);
  // The events were read just now...
  void read() { responsive_ = Clock::now(); }
  // ...or have waited since they last were.
  void unread() {
    if (framed_) longestBusy_ = std::max(longestBusy_, Clock::now() - responsive_);
  }
  // The log's line: the first frame's time, the longest time the events
  // went unread, the frames drawn and the CPU time of the calling thread
  // (the window's).
  std::string report() const;

 private:
  const Clock::time_point started_;
  bool framed_ = false;
  bool redraw_ = false;
  std::uint64_t frames_ = 0;
  std::uint32_t lastFrameEnd_ = 0;
  std::uint64_t drawnPicture_ = 0;
  Clock::duration firstFrame_{};
  Clock::duration longestBusy_{};
  Clock::time_point responsive_ = Clock::now();
};

}  // namespace veltra
