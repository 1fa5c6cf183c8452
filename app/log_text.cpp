#include "app/log_text.h"

#include <nlohmann/json.hpp>

namespace veltra {

std::string failureTextForLog(const std::exception& failure) noexcept {
  try {
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&failure)) {
      return "parse error " + std::to_string(parse->id) + " at byte " + std::to_string(parse->byte);
    }
    return failure.what();
  } catch (...) {
    // Not fatal: a log line without its text is still a log line.
    return std::string();
  }
}

}  // namespace veltra
