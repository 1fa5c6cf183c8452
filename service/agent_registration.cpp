/*
 * Registers an agent with the launch service: the two public calls differ in path, parameters and
 * failure prefix, and share one POST whose JSON answer becomes an AgentRegistration.
 */
#include "service/agent_registration.h"

#include "base/failure.h"
#include "service/json_exchange.h"
#include "service/launch_platform.h"

namespace veltra {

AgentRegistration agentRegistrationFromAnswer(nlohmann::json answer) {
  AgentRegistration result;
  // On a non-const object, operator[] inserts null for a missing field, and get then throws type
  // error 302; on a const one a missing key would be undefined behaviour.
  result.agent = answer["agent"].get<std::string>();
  result.channel = answer["channel"].get<std::string>();
  result.version = answer["version"].get<std::string>();
  return result;
}

namespace {

AgentRegistration registration(HttpClient& client, const std::string& path,
                               const QueryParameters& parameters) {
  return agentRegistrationFromAnswer(exchangeJson(client, HttpMethod::kPost, path, parameters));
}

}  // namespace

AgentRegistration registerAgent(HttpClient& client) {
  // The answer is also read inside this wrapped call, not after it.
  return withFailurePrefix("Agent registration failed: ", [&] {
    return registration(client, "/launch/install", {{"platform", kLaunchPlatform}});
  });
}

AgentRegistration reregisterAgent(HttpClient& client, const std::string& agent) {
  return withFailurePrefix("Agent reregister failed: ", [&] {
    return registration(client, "/launch/reinstall",
                        {{"agent", agent}, {"platform", kLaunchPlatform}});
  });
}

}  // namespace veltra
