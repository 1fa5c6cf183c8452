/*
 * Runs registerAgent() and reregisterAgent() through the fixture's client against a local launch
 * service, then compares the returned registration with what the service recorded of the request.
 * start() brings the service up with a configuration, and must come before a test reads the
 * service's requests or port. Failure tests pass it a configuration from withFault(), which
 * changes the answer of one endpoint, and check the message down to its prefix. The last two tests
 * shorten the client's retry limits, stop the service and count the retries through an observer.
 */
#include "service/agent_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/service/service_test.h"

namespace veltra {

namespace {

class AgentRegistrationTest : public ServiceTest {};

TEST_F(AgentRegistrationTest, RegisterPostsToInstallAndReturnsTheAnswer) {
  start();
  const AgentRegistration registration = registerAgent(client);
  EXPECT_THAT(registration.agent, ::testing::StartsWith("agent-"));
  EXPECT_EQ(registration.channel, "stable");
  EXPECT_EQ(registration.version, "1.2.3");

  // Taken before the reregistration below, so that second request is not part of the count.
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/v1/launch/install");
  EXPECT_EQ(requests[0]["query"], "platform=darwin-x64");
  // The parameters travel in the query, so the POST has an empty body.
  EXPECT_EQ(requests[0]["bodyLength"], 0);
  EXPECT_EQ(requests[0]["userAgent"], expectedUserAgent());

  // The agent just issued is known to the service from now on.
  EXPECT_EQ(reregisterAgent(client, registration.agent).agent, registration.agent);
}

TEST_F(AgentRegistrationTest, ReregisterSendsTheStoredAgentEscaped) {
  nlohmann::json configuration = defaultConfiguration();
  // Both ids must be known to the service beforehand, or it would answer "Unknown agent".
  configuration["agents"] = {"a1", "a b&c"};
  start(configuration);
  const struct {
    const char* id;
    const char* query;
  } cases[] = {
      {"a1", "agent=a1&platform=darwin-x64"},
      // Reserved characters travel escaped.
      {"a b&c", "agent=a%20b%26c&platform=darwin-x64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const AgentRegistration registration = reregisterAgent(client, c.id);
    EXPECT_EQ(registration.agent, c.id);
    EXPECT_EQ(registration.channel, "stable");
    EXPECT_EQ(registration.version, "1.2.3");
    // One service runs for the whole loop, so its record grows with each row and the last entry
    // belongs to this one.
    const nlohmann::json request = service->requests().back();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/v1/launch/reinstall");
    EXPECT_EQ(request["query"], c.query);
    EXPECT_EQ(request["bodyLength"], 0);
  }
}

TEST_F(AgentRegistrationTest, ReregisterOfAnUnknownOrEmptyAgentFailsWithTheServiceMessage) {
  start();
  expectFailure([&] { reregisterAgent(client, ""); }, "Agent reregister failed: Unknown agent");
  // An empty id is still sent, as "agent=", and it is the service that refuses it.
  EXPECT_EQ(service->requests().back()["query"], "agent=&platform=darwin-x64");
  expectFailure([&] { reregisterAgent(client, "nobody"); },
                "Agent reregister failed: Unknown agent");
}

TEST_F(AgentRegistrationTest, ReregisterReturnsTheAgentTheServiceNames) {
  // The answer names another agent than the one sent, which shows that the result is read from the
  // answer and not copied from the argument.
  start(withFault("reinstall",
                  {{"json", {{"agent", "renamed"}, {"channel", "beta"}, {"version", "2.0"}}}}));
  const AgentRegistration registration = reregisterAgent(client, "old");
  EXPECT_EQ(registration.agent, "renamed");
  EXPECT_EQ(registration.channel, "beta");
  EXPECT_EQ(registration.version, "2.0");
}

// The rows pin down which reason wins. An error object with a message string comes first, whatever
// the status: it fails even a 200. Next, a status other than 200 is reported by number, so a
// complete answer with 201 still fails. After that the JSON library's own text comes through: a
// missing member reads as null, and a body that does not parse is a "discarded" value.
TEST_F(AgentRegistrationTest, FailuresCarryThePrefixAndTheReason) {
  const nlohmann::json complete = {{"agent", "a"}, {"channel", "c"}, {"version", "v"}};
  const nlohmann::json errorBody = {{"error", {{"message", "Installations are paused"}}}};
  const struct {
    const char* what;
    nlohmann::json fault;
    const char* reason;  // after "Agent registration failed: "
  } cases[] = {
      {"error body with 400", {{"status", 400}, {"json", errorBody}}, "Installations are paused"},
      {"error body wins over 200", {{"json", errorBody}}, "Installations are paused"},
      {"error body with 503", {{"status", 503}, {"json", errorBody}}, "Installations are paused"},
      {"html page",
       {{"status", 503}, {"body", "<html><body>Unavailable</body></html>"}},
       "Server returned 503"},
      {"complete but 201", {{"status", 201}, {"json", complete}}, "Server returned 201"},
      {"404 without a body", {{"status", 404}}, "Server returned 404"},
      {"error that is a string",
       {{"status", 400}, {"json", {{"error", "bad"}}}},
       "Server returned 400"},
      {"missing version",
       {{"json", {{"agent", "a"}, {"channel", "c"}}}},
       "[json.exception.type_error.302] type must be string, but is null"},
      {"version is a number",
       {{"json", {{"agent", "a"}, {"channel", "c"}, {"version", 2}}}},
       "[json.exception.type_error.302] type must be string, but is number"},
      {"not json",
       {{"body", "OK"}, {"contentType", "text/plain"}},
       "[json.exception.type_error.305] cannot use operator[] with a string argument with "
       "discarded"},
      {"empty body",
       {{"body", ""}, {"contentType", "application/json"}},
       "[json.exception.type_error.305] cannot use operator[] with a string argument with "
       "discarded"},
      {"trailing text",
       {{"body", "{\"agent\":\"a\"} x"}, {"contentType", "application/json"}},
       "[json.exception.type_error.305] cannot use operator[] with a string argument with "
       "discarded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault is part of the service's configuration, so each row needs its own start.
    start(withFault("install", c.fault));
    expectFailure([&] { registerAgent(client); },
                  std::string("Agent registration failed: ") + c.reason);
  }
}

// The handshake fails before there is an HTTP answer, so the reason is the client's "Request
// failed: " with libcurl's detail, behind the prefix of the operation that was called.
TEST_F(AgentRegistrationTest, TransportFailureCarriesThePrefix) {
  start();
  client.setBaseAddress(service->baseAddress());
  client.trustForTesting("");
  expectFailure([&] { registerAgent(client); },
                "Agent registration failed: Request failed: SSL certificate problem: unable to "
                "get local issuer certificate");
  expectFailure([&] { reregisterAgent(client, "a"); },
                "Agent reregister failed: Request failed: SSL certificate problem: unable to "
                "get local issuer certificate");
}

// Every retry the client reports.
struct Retries : HttpObserver {
  std::vector<RetryReport> reports;
  void requestDone(const RequestReport&) override {}
  void retrying(const RetryReport& report) override { reports.push_back(report); }
};

// A machine just woken: the service cannot be reached for a moment (here its
// connections are refused for a second). Nothing was sent, so even the
// registration's POST is sent again until it gets through, once.
TEST_F(AgentRegistrationTest, RegistrationWaitsForAServiceThatCannotBeReachedYet) {
  TransferLimits limits;
  limits.firstRetryDelay = std::chrono::milliseconds(100);
  limits.longestRetryDelay = std::chrono::milliseconds(400);
  // Well above the one second the service stays away, so patience does not run out first.
  limits.connectPatience = std::chrono::seconds(5);
  client.useLimitsForTesting(limits);
  Retries retries;
  client.setObserver(&retries);
  start();
  // Started first and then stopped, so that the client has an address whose port now refuses
  // connections.
  service->stop();
  // registerAgent() blocks this thread while it retries, so the restart has to come from another.
  std::thread comeback([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    service->restart();
  });
  const AgentRegistration registration = registerAgent(client);
  comeback.join();
  EXPECT_FALSE(registration.agent.empty());
  const auto requests = service->requests();
  // The refused tries never reached the service, so just the one that got through is recorded.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/v1/launch/install");

  // Tries start at about 0, 100, 300, 700 and 1100 ms, which makes about four retries; two leaves
  // room for a slow machine.
  ASSERT_GE(retries.reports.size(), 2u);
  const std::string refused =
      "Request failed: Failed to connect to 127.0.0.1 port " + std::to_string(service->port());
  for (size_t i = 0; i < retries.reports.size(); ++i) {
    SCOPED_TRACE(i);
    // A report carries the number of the try to come: the first one, at index 0, announces attempt
    // 2.
    EXPECT_EQ(retries.reports[i].attempt, static_cast<int>(i) + 2);
    // Only the beginning is compared, because libcurl goes on with the elapsed milliseconds, which
    // vary.
    EXPECT_EQ(retries.reports[i].reason.compare(0, refused.size(), refused), 0)
        << retries.reports[i].reason;
    // The delay doubles from 100 ms and stays at the 400 ms limit.
    EXPECT_EQ(retries.reports[i].delay, std::chrono::milliseconds(i == 0   ? 100
                                                                  : i == 1 ? 200
                                                                           : 400));
  }
}

// A service that stays out of reach fails the request once the next try
// would start past the patience; an answer, even an error, is never
// tried again.
TEST_F(AgentRegistrationTest, RegistrationGivesUpOnAServiceOutOfReachAndNeverRepeatsAnAnswer) {
  TransferLimits limits;
  limits.firstRetryDelay = std::chrono::milliseconds(100);
  limits.longestRetryDelay = std::chrono::milliseconds(400);
  // With delays of 100, 200 and 400 ms the tries start at about 0, 100, 300 and 700 ms. The next
  // would start at about 1100 ms, past this second, so the request fails after the fourth try
  // without waiting further. Hence the three reports and the time bounds below.
  limits.connectPatience = std::chrono::seconds(1);
  client.useLimitsForTesting(limits);
  Retries retries;
  client.setObserver(&retries);
  start();
  service->stop();
  const auto started = std::chrono::steady_clock::now();
  const std::string refused =
      "Agent registration failed: Request failed: Failed to connect to "
      "127.0.0.1 port " +
      std::to_string(service->port());
  try {
    registerAgent(client);
    ADD_FAILURE() << "registered without a service";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()).compare(0, refused.size(), refused), 0) << failure.what();
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(600));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_GE(retries.reports.size(), 3u);

  // Emptied so that a report found after the next request could only come from the 503.
  retries.reports.clear();
  start(withFault("install", {{"status", 503}, {"body", "<html>Busy</html>"}}));
  expectFailure([&] { registerAgent(client); }, "Agent registration failed: Server returned 503");
  EXPECT_TRUE(retries.reports.empty());
  EXPECT_EQ(service->requests().size(), 1u);
}

}  // namespace

}  // namespace veltra
