#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace veltra {

// What the window shows: the status line and the bar. The installation
// reports into it from its own thread; the window's thread takes a View for
// each frame. Every member may be called from any thread: the state is
// guarded by one mutex, held only for the length of each call.
//
// The status line shows the phase texts ("Connecting...", ...) until the
// launch service's messages arrive; from then on it switches to a message
// picked at random whenever the last switch is more than three seconds ago.
class StatusModel {
 public:
  struct View {
    std::u32string status;
    // The bar's stage, as a part of the whole bar, and how much of the stage
    // is done.
    float stageStart = 0.0f;
    float stageEnd = 0.0f;
    // As reported: the bar clamps it, and shows a NaN as empty.
    float fraction = 0.0f;
    // The latest phase's text, also while a message or the notice hides it
    // from the status line, and the notice ("" when none): what the window
    // tells the accessibility system besides what it draws.
    std::u32string phase;
    std::u32string notice;
    // The picture revision (pictureRevision()) that this view shows.
    std::uint64_t pictureRevision = 0;
  };

  // What a frame shows of the model: the status line's text, and the bar's
  // filled width in the whole pixels that a bar of the watched width draws
  // (ProgressBar::filledWidth).
  struct Picture {
    std::u32string status;
    int filled = 0;
    bool operator==(const Picture& other) const {
      return filled == other.filled && status == other.status;
    }
    bool operator!=(const Picture& other) const { return !(*this == other); }
  };

  // Has `changed` called whenever what a frame shows changes: the status
  // line's text, or the filled part of a bar `barWidth` pixels wide by a
  // whole pixel. Called from the thread that made the change, outside the
  // lock; it must not throw or block. A progress report that moves the bar
  // less than a pixel calls nothing. Set once, before any other thread uses
  // the model.
  void watchPicture(std::int32_t barWidth, std::function<void()> changed);

  // A phase's text; it replaces the status line only while no service
  // message is shown.
  void showPhase(std::u32string text);
  // A notice ("Waiting for the network...") that the status line shows in
  // place of the phase or message until clearNotice(); no message switch
  // happens meanwhile, and what the line showed before comes back after.
  void showNotice(std::u32string text);
  void clearNotice();
  // The service's messages, as UTF-8; an empty list keeps the phase texts.
  void setMessages(std::vector<std::string> messages);
  // A new stage of the bar, empty.
  void setStage(float start, float end);
  // done / total of the stage. No test for a zero total: 0/0 is not a
  // number, which the bar shows as empty, and n/0 is infinite, which it
  // clamps to full.
  void setProgress(std::int64_t done, std::int64_t total);

  // Whether anything was shown yet (a phase or a message).
  bool hasStatus() const;
  // For tests only; the installer never calls it. Counts every change of
  // the model (pictureRevision() counts those that change a pixel).
  std::uint64_t revisionForTesting() const;
  // Counts the changes of the picture (watchPicture): a frame drawn for one
  // picture revision shows the same pixels as one drawn for the next,
  // unless it changed or a message switch is due.
  std::uint64_t pictureRevision() const;
  // Whether a message switch is due at `now` (milliseconds, any origin that
  // the calls share; the count may wrap).
  bool switchDue(std::uint32_t now) const;
  // How long from `now` until the next message switch is due (0: now);
  // nullopt while none will come (no messages, or a notice shown).
  std::optional<std::uint32_t> untilSwitch(std::uint32_t now) const;

  // The view for a frame drawn at `now`, after switching the message when
  // one is due. A message that is not valid UTF-8 throws the decoding
  // failure; the switch time is set first, so it is not tried again at once.
  View view(std::uint32_t now);

 private:
  bool switchDueLocked(std::uint32_t now) const REQUIRES(mutex_);
  // After a change: whether the picture changed with it (then counted).
  bool pictureChangedLocked() REQUIRES(mutex_);
  // Tells the watcher when `changed`.
  void tell(bool changed) const;

  mutable Mutex mutex_;
  std::u32string status_ GUARDED_BY(mutex_);
  std::u32string phase_ GUARDED_BY(mutex_);
  std::u32string notice_ GUARDED_BY(mutex_);
  std::vector<std::string> messages_ GUARDED_BY(mutex_);
  // When the status line last switched to a message; 0 at the start, so the
  // first switch comes once `now` passes three seconds.
  std::uint32_t lastSwitch_ GUARDED_BY(mutex_) = 0;
  View bar_ GUARDED_BY(mutex_);
  std::uint64_t revision_ GUARDED_BY(mutex_) = 0;
  // The picture as last counted, and the count.
  Picture picture_ GUARDED_BY(mutex_);
  std::uint64_t pictureRevision_ GUARDED_BY(mutex_) = 0;
  // Set once before other threads come, then only read.
  std::int32_t barWidth_ = 0;
  std::function<void()> changed_;
};

}  // namespace veltra
