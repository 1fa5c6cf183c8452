#include "base/json_depth.h"

#include <stdexcept>
#include <string>

#include "base/failure.h"

namespace veltra {

nlohmann::json::parser_callback_t jsonDepthLimit() {
  return [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    // The depth given with a start event is that of the container's parent:
    // the outermost array or object opens at depth 0.
    const bool opens = event == nlohmann::json::parse_event_t::array_start ||
                       event == nlohmann::json::parse_event_t::object_start;
    if (opens && depth >= kMaxJsonDepth) {
      throw Failure("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    return true;
  };
}

}  // namespace veltra
