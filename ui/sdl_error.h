#pragma once

#include <SDL.h>

#include <stdexcept>
#include <string>

#include "base/failure.h"

namespace veltra {

// Throws Failure with the failed action's prefix followed by SDL's own
// error text.
[[noreturn]] inline void failWithSdlError(const std::string& prefix) {
  throw Failure(prefix + SDL_GetError());
}

}  // namespace veltra
