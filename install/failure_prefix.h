#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace veltra {

// Runs `action`, replacing any std::exception it throws by a runtime error
// whose text is `prefix` followed by the failure's text. Returns what
// `action` returns.
template <class Action>
auto withFailurePrefix(const std::string& prefix, Action action) -> decltype(action()) {
  try {
    return action();
  } catch (const std::exception& failure) {
    throw std::runtime_error(prefix + failure.what());
  }
}

}  // namespace veltra
