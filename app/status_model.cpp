/*
 * Holds the status text and the bar for use across threads, with the shared state read and written
 * under one mutex. Changes raise the revision, so a reader can compare numbers to learn that the
 * state has moved on. Fetching a view is not a plain read: it also rotates the messages when their
 * time is up.
 */
#include "app/status_model.h"

#include <cstdlib>
#include <utility>

#include "base/utf8_to_wide.h"

namespace veltra {

namespace {

constexpr std::uint32_t kRotationInterval = 3001;  // ms: "more than three seconds"

}  // namespace

void StatusModel::showPhase(std::u32string text) {
  const MutexLock lock(mutex_);
  // Once there are messages they own the status text, and a phase is dropped, not kept for later.
  if (!messages_.empty()) return;
  status_ = std::move(text);
  ++revision_;
}

void StatusModel::showNotice(std::u32string text) {
  const MutexLock lock(mutex_);
  notice_ = std::move(text);
  ++revision_;
}

void StatusModel::clearNotice() {
  const MutexLock lock(mutex_);
  notice_.clear();
  ++revision_;
}

void StatusModel::setMessages(std::vector<std::string> messages) {
  const MutexLock lock(mutex_);
  messages_ = std::move(messages);
  ++revision_;
}

void StatusModel::setStage(float start, float end) {
  const MutexLock lock(mutex_);
  bar_.stageStart = start;
  bar_.stageEnd = end;
  // The fraction counts within its stage: left at 1 from the last one, it would show the new stage
  // as full.
  bar_.fraction = 0.0f;
  ++revision_;
}

void StatusModel::setProgress(std::int64_t done, std::int64_t total) {
  const float fraction = static_cast<float>(done) / static_cast<float>(total);
  const MutexLock lock(mutex_);
  bar_.fraction = fraction;
  ++revision_;
}

bool StatusModel::hasStatus() const {
  const MutexLock lock(mutex_);
  return !status_.empty() || !messages_.empty() || !notice_.empty();
}

std::uint64_t StatusModel::revision() const {
  const MutexLock lock(mutex_);
  return revision_;
}

bool StatusModel::switchDue(std::uint32_t now) const {
  const MutexLock lock(mutex_);
  return switchDueLocked(now);
}

// The caller holds mutex_, so view() can test and switch under one lock. After a switch at 1000,
// 4000 is not yet due and 4001 is.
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
  }
  View view = bar_;
  // A notice only covers the status, which shows again once the notice is cleared.
  view.status = notice_.empty() ? status_ : notice_;
  return view;
}

}  // namespace veltra
