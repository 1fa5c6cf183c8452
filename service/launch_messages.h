#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/http_client.h"

namespace veltra {

// The "messages" member of an answer as texts, as getLaunchMessages takes
// them. Throws the JSON library's type errors 302 and 305.
std::vector<std::string> launchMessagesFromAnswer(nlohmann::json answer);

// GET "/launch/messages?platform=darwin-x64": the short texts to show while
// the installer works. "messages" may be an array (in order), an object (its
// values in key order), a single string, or missing (no messages). Any value
// that is not a string fails the whole request: throws
// "Failed to get launch messages: " + the exchange's failure.
std::vector<std::string> getLaunchMessages(HttpClient& client);

}  // namespace veltra
