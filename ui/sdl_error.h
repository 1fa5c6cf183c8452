#pragma once

#include <SDL.h>

#include <stdexcept>
#include <string>

namespace veltra {

// Throws std::runtime_error with the failed action's prefix followed by the
// media library's own error text.
[[noreturn]] inline void failWithSdlError(const std::string& prefix) {
  throw std::runtime_error(prefix + SDL_GetError());
}

}  // namespace veltra
