/*
 * Decides from the status model and the caller's tick count whether a frame is needed and how long
 * the thread may wait, and keeps the timings for the log. draw() stores the picture revision and
 * the end time that due() and sleep() compare with on later calls.
 */
#include "app/window/frame_pacer.h"

#include <SDL.h>
#include <time.h>

#include <algorithm>

#include "app/window/installer_window.h"
#include "base/text.h"

namespace veltra {

namespace {

// The CPU time of the calling thread so far.
std::chrono::duration<double> threadCpuTime() {
  timespec spent{};
  // Not checked: a clock that cannot be read reports no time.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return std::chrono::duration<double>(static_cast<double>(spent.tv_sec) +
                                       static_cast<double>(spent.tv_nsec) / 1e9);
}

}  // namespace

bool FramePacer::wouldDiffer(const StatusModel& status, std::uint32_t now) const {
  return !framed_ || redraw_ || status.pictureRevision() != drawnPicture_ || status.switchDue(now);
}

bool FramePacer::due(const StatusModel& status, std::uint32_t now) const {
  // Unsigned arithmetic: a wrapped tick counter still gives the elapsed time.
  return wouldDiffer(status, now) && (!framed_ || now - lastFrameEnd_ >= kFrameInterval);
}

std::uint32_t FramePacer::sleep(const StatusModel& status, std::uint32_t now) const {
  if (framed_ && wouldDiffer(status, now)) {
    // With the last frame ended at 100 and `now` at 110, 10 ms have passed and 6 remain.
    const std::uint32_t since = now - lastFrameEnd_;
    return since >= kFrameInterval ? 0 : kFrameInterval - since;
  }
  std::uint32_t sleep = kLongestSleep;
  if (const auto untilSwitch = status.untilSwitch(now)) sleep = std::min(sleep, *untilSwitch);
  return sleep;
}

void FramePacer::draw(InstallerWindow& window, StatusModel& status) {
  // Cleared before drawing, so that a request made during the frame still counts for the next.
  redraw_ = false;
  drawnPicture_ = window.drawFrame(status);
  ++frames_;
  // The first frame is timed from the start instead of counting as unread time.
  if (framed_) {
    unread();
  } else {
    firstFrame_ = Clock::now() - started_;
    framed_ = true;
  }
  // Taken after drawing, so the interval is a pause between frames however long one takes.
  lastFrameEnd_ = SDL_GetTicks();
  responsive_ = Clock::now();
}

std::string FramePacer::report() const {
  return "window: first frame after " + formatSeconds(firstFrame_) +
         " s, then events unread for at most " + formatSeconds(longestBusy_) + " s; " +
         std::to_string(frames_) + " frames, " + formatSeconds(threadCpuTime()) + " s of CPU";
}

}  // namespace veltra
