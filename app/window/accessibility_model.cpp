#include "app/window/accessibility_model.h"

#include <cmath>
#include <exception>
#include <utility>

#include "ui/compositor.h"

namespace veltra {

namespace {

// Code points to UTF-8; one that no UTF-8 can carry (none comes from the
// status model, whose texts are decoded UTF-8 or the installer's own)
// becomes U+FFFD.
std::string toUtf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

// What is drawn of a text: up to its first zero character.
std::u32string drawn(const std::u32string& text) {
  return text.substr(0, text.find(U'\0'));
}

// The bar's filled part in whole percent of the whole bar, as the bar draws
// it: the fraction clamped to the stage, a NaN as empty. Floored, so that
// 100 means done; the small allowance keeps a float just under a whole
// percent (0.7f is 0.69999999) from showing one less.
int percentOfBar(const StatusModel::View& view) {
  double fraction = view.fraction;
  if (std::isnan(fraction) || fraction < 0.0) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  const double whole =
      view.stageStart + fraction * (static_cast<double>(view.stageEnd) - view.stageStart);
  const double percent = std::floor(whole * 100.0 + 1e-3);
  if (percent < AccessibilityModel::Update::kMinimum) return AccessibilityModel::Update::kMinimum;
  if (percent > AccessibilityModel::Update::kMaximum) return AccessibilityModel::Update::kMaximum;
  return static_cast<int>(percent);
}

}  // namespace

AccessibilityModel::Update AccessibilityModel::frame(const StatusModel::View& view) {
  Update update;
  update.label = toUtf8(drawn(view.status));
  update.value = percentOfBar(view);
  if (failed_) {
    // The error box speaks for itself from now on.
    update.label = last_.label;
    update.value = last_.value;
    return update;
  }

  const int tenth = update.value / 10;
  if (framed_ && tenth > toldTenth_) update.valueChanged = true;
  // A bar that went back (a new stage that starts lower) is told again
  // when it crosses the same tenths again.
  toldTenth_ = tenth;

  const bool phaseChanged = !framed_ || view.phase != phase_;
  const bool noticeChanged = view.notice != notice_;
  if (noticeChanged && !view.notice.empty()) {
    if (phaseChanged && !view.phase.empty()) {
      update.announcements.push_back({toUtf8(drawn(view.phase)), AnnouncementPriority::kMedium});
    }
    update.announcements.push_back({toUtf8(drawn(view.notice)), AnnouncementPriority::kMedium});
  } else if ((phaseChanged || noticeChanged) && !view.phase.empty()) {
    // A notice that went: the phase it interrupted goes on (said once, also
    // when the phase changed meanwhile).
    update.announcements.push_back({toUtf8(drawn(view.phase)), AnnouncementPriority::kMedium});
  }
  framed_ = true;
  phase_ = view.phase;
  notice_ = view.notice;
  last_ = update;
  return update;
}

AccessibilityModel::Update AccessibilityModel::failed(const std::string& text) {
  Update update;
  update.label = last_.label;
  update.value = last_.value;
  if (!failed_) {
    failed_ = true;
    update.announcements.push_back({text, AnnouncementPriority::kHigh});
  }
  return update;
}

WindowAccessibility::~WindowAccessibility() {
  if (window_ != nullptr) nativeLayer().removeAccessibleProgress(window_);
}

void WindowAccessibility::frame(SDL_Window* window, const StatusModel::View& view) noexcept {
  try {
    handOver(window, model_.frame(view));
  } catch (const std::exception&) {
    // Not fatal: this frame tells nothing; the next one tells what changed.
  }
}

void WindowAccessibility::failed(SDL_Window* window, const std::string& text) noexcept {
  try {
    handOver(window, model_.failed(text));
  } catch (const std::exception&) {
    // Not fatal: the error box still says it.
  }
}

void WindowAccessibility::handOver(SDL_Window* window, const AccessibilityModel::Update& update) {
  NativeWindowLayer& layer = nativeLayer();
  window_ = window;
  layer.setAccessibleProgress(window, update.label, update.value,
                              AccessibilityModel::Update::kMinimum,
                              AccessibilityModel::Update::kMaximum);
  if (update.valueChanged) layer.postAccessibleValueChanged(window);
  for (const AccessibilityModel::Announcement& announcement : update.announcements) {
    layer.requestAnnouncement(window, announcement.text, announcement.priority);
  }
}

}  // namespace veltra
