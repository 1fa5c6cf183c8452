#include "service/launch_messages.h"

#include "base/failure.h"
#include "service/json_exchange.h"
#include "service/launch_platform.h"

namespace veltra {

std::vector<std::string> launchMessagesFromAnswer(nlohmann::json answer) {
  const nlohmann::json messages = answer["messages"];
  std::vector<std::string> result;
  // The library's iteration yields nothing for null and the value itself
  // for a single string.
  for (const auto& message : messages) result.push_back(message.get<std::string>());
  return result;
}

std::vector<std::string> getLaunchMessages(HttpClient& client) {
  return withFailurePrefix("Failed to get launch messages: ", [&] {
    return launchMessagesFromAnswer(exchangeJson(client, HttpMethod::kGet, "/launch/messages",
                                                 {{"platform", kLaunchPlatform}}));
  });
}

}  // namespace veltra
