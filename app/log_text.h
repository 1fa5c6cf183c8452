#pragma once

#include <exception>
#include <string>

namespace veltra {

// The text of a failure as the installer's log may keep it. The JSON
// library's parse errors quote what they read ("last read: ..."), which in
// launch.json may be the agent identifier: of those only the error's number
// and position are kept ("parse error 101 at byte 27"). Every other text is
// kept as it is. Never throws.
std::string failureTextForLog(const std::exception& failure) noexcept;

}  // namespace veltra
