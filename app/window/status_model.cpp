#include "app/window/status_model.h"

#include <cstdlib>
#include <utility>

#include "base/utf8_to_wide.h"
#include "ui/progress_bar.h"

namespace veltra {

namespace {

constexpr std::uint32_t kRotationInterval = 3001;  // ms: "more than three seconds"

}  // namespace

void StatusModel::watchPicture(std::int32_t barWidth, std::function<void()> changed) {
  barWidth_ = barWidth;
  changed_ = std::move(changed);
  const MutexLock lock(mutex_);
  pictureChangedLocked();
}

void StatusModel::showPhase(std::u32string text) {
  bool changed = false;
  {
    const MutexLock lock(mutex_);
    // Kept while a message hides it too, with no new revision: the picture
    // stays, and the stage that comes with every phase draws the next frame.
    phase_ = text;
    if (!messages_.empty()) return;
    status_ = std::move(text);
    ++revision_;
    changed = pictureChangedLocked();
  }
  tell(changed);
}

void StatusModel::showNotice(std::u32string text) {
  bool changed = false;
  {
    const MutexLock lock(mutex_);
    notice_ = std::move(text);
    ++revision_;
    changed = pictureChangedLocked();
  }
  tell(changed);
}

void StatusModel::clearNotice() {
  bool changed = false;
  {
    const MutexLock lock(mutex_);
    notice_.clear();
    ++revision_;
    changed = pictureChangedLocked();
  }
  tell(changed);
}

void StatusModel::setMessages(std::vector<std::string> messages) {
  bool changed = false;
  {
    const MutexLock lock(mutex_);
    messages_ = std::move(messages);
    ++revision_;
    // The first message shows once its switch is due; until then nothing
    // the window draws has changed, but the window must learn when that is.
    changed = true;
  }
  tell(changed);
}

void StatusModel::setStage(float start, float end) {
  bool changed = false;
  {
    const MutexLock lock(mutex_);
    bar_.stageStart = start;
    bar_.stageEnd = end;
    bar_.fraction = 0.0f;
    ++revision_;
    changed = pictureChangedLocked();
  }
  tell(changed);
}

void StatusModel::setProgress(std::int64_t done, std::int64_t total) {
  const float fraction = static_cast<float>(done) / static_cast<float>(total);
  bool changed = false;
  {
    const MutexLock lock(mutex_);
    bar_.fraction = fraction;
    ++revision_;
    changed = pictureChangedLocked();
  }
  tell(changed);
}

bool StatusModel::pictureChangedLocked() {
  const std::u32string& status = notice_.empty() ? status_ : notice_;
  const int filled =
      ProgressBar::filledWidth(barWidth_, bar_.stageStart, bar_.stageEnd, bar_.fraction);
  if (filled == picture_.filled && status == picture_.status) return false;
  picture_.status = status;
  picture_.filled = filled;
  ++pictureRevision_;
  return true;
}

void StatusModel::tell(bool changed) const {
  if (changed && changed_) changed_();
}

std::uint64_t StatusModel::pictureRevision() const {
  const MutexLock lock(mutex_);
  return pictureRevision_;
}

std::optional<std::uint32_t> StatusModel::untilSwitch(std::uint32_t now) const {
  const MutexLock lock(mutex_);
  if (messages_.empty() || !notice_.empty()) return std::nullopt;
  const std::uint32_t since = now - lastSwitch_;
  return since >= kRotationInterval ? 0 : kRotationInterval - since;
}

bool StatusModel::hasStatus() const {
  const MutexLock lock(mutex_);
  return !status_.empty() || !messages_.empty() || !notice_.empty();
}

std::uint64_t StatusModel::revisionForTesting() const {
  const MutexLock lock(mutex_);
  return revision_;
}

bool StatusModel::switchDue(std::uint32_t now) const {
  const MutexLock lock(mutex_);
  return switchDueLocked(now);
}

bool StatusModel::switchDueLocked(std::uint32_t now) const {
  // Unsigned arithmetic: a wrapped tick counter still gives the elapsed time.
  return !messages_.empty() && notice_.empty() && now - lastSwitch_ >= kRotationInterval;
}

StatusModel::View StatusModel::view(std::uint32_t now) {
  const MutexLock lock(mutex_);
  if (switchDueLocked(now)) {
    // Set first: a message that cannot be converted is not retried at once.
    lastSwitch_ = now;
    const auto index = static_cast<std::size_t>(std::rand()) % messages_.size();
    status_ = utf8ToWide(messages_[index]);
    ++revision_;
    pictureChangedLocked();
  }
  View view = bar_;
  view.status = notice_.empty() ? status_ : notice_;
  view.phase = phase_;
  view.notice = notice_;
  view.pictureRevision = pictureRevision_;
  return view;
}

}  // namespace veltra
