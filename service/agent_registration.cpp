#include "service/agent_registration.h"

#include "install/launch_configuration.h"
#include "service/json_exchange.h"

namespace {

AgentRegistration registration(HttpClient& client, const std::string& path,
                               const QueryParameters& parameters) {
  nlohmann::json body = exchangeJson(client, HttpMethod::Post, path, parameters);
  AgentRegistration result;
  result.agent = body["agent"].get<std::string>();
  result.channel = body["channel"].get<std::string>();
  result.version = body["version"].get<std::string>();
  return result;
}

}  // namespace

AgentRegistration registerAgent(HttpClient& client) {
  return withFailurePrefix("Agent registration failed: ", [&] {
    return registration(client, "/launch/install", {{"platform", client.platform()}});
  });
}

AgentRegistration reregisterAgent(HttpClient& client, const LaunchConfiguration& configuration) {
  return withFailurePrefix("Agent reregister failed: ", [&] {
    return registration(client, "/launch/reinstall",
                        {{"agent", configuration.id}, {"platform", client.platform()}});
  });
}
