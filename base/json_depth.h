#pragma once

#include <nlohmann/json.hpp>

namespace veltra {

// How deep arrays and objects may nest in a document the installer reads.
// Its own documents nest two levels at most; the JSON library copies,
// compares and prints values recursively, so a document nested without bound
// would exhaust the stack long after it was parsed.
constexpr int kMaxJsonDepth = 64;

// A parser callback for nlohmann::json::parse that refuses an array or object
// nested deeper than kMaxJsonDepth as soon as it opens, before any deeper
// value is built. Throws Failure "JSON nested deeper than 64
// levels"; accepts every element otherwise.
nlohmann::json::parser_callback_t jsonDepthLimit();

}  // namespace veltra
