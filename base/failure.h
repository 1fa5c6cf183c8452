#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace veltra {

// The one failure type of the installer: its text is the exact message the
// user sees (in the error box, on standard error and in the log), a prefix
// naming the action that failed followed by the detail. It is a
// std::runtime_error, so every handler of the standard exceptions takes it.
// What the standard library and the JSON library throw travels as it is.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Failure(text).
[[noreturn]] inline void fail(const std::string& text) {
  throw Failure(text);
}

// Runs `action`, replacing any std::exception it throws by a Failure whose
// text is `prefix` followed by the failure's text. Returns what `action`
// returns.
template <class Action>
auto withFailurePrefix(const std::string& prefix, Action action) -> decltype(action()) {
  try {
    return action();
  } catch (const std::exception& failure) {
    throw Failure(prefix + failure.what());
  }
}

}  // namespace veltra
