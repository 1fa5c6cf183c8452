#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "service/http_client.h"

namespace veltra {

// The launch service's answer to a registration: the agent identifier to keep
// and the release (channel and version) that this agent is to install.
struct AgentRegistration {
  std::string agent;
  std::string channel;
  std::string version;
};

// The fields of a registration answer, each a string. Throws the JSON
// library's type errors 302 (a field missing or of another type) and 305 (an
// answer that is not an object).
AgentRegistration agentRegistrationFromAnswer(nlohmann::json answer);

// POST "/launch/install?platform=darwin-x64" with an empty body: registers a
// new agent. Throws "Agent registration failed: " + the exchange's failure.
AgentRegistration registerAgent(HttpClient& client);

// POST "/launch/reinstall?agent=<agent>&platform=darwin-x64": registers the
// agent an earlier installation stored again. The answer may name another
// agent. Throws "Agent reregister failed: " + the failure.
AgentRegistration reregisterAgent(HttpClient& client, const std::string& agent);

}  // namespace veltra
