/*
 * Runs getVersionInfo and getLaunchMessages against a local service, and checks both what they
 * return or throw and what the service logged of their requests. Each test passes a configuration
 * to start(), often with a fault injected for one endpoint, and then calls through the fixture's
 * client, which is reused across the rows of a table. An expected failure message is a prefix for
 * the operation followed by the JSON library's text, the service's own error message, a status or
 * a transfer error. Two tests shorten the client's limits to cover a timeout and an outage while
 * the process is stopped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "service/agent_registration.h"
#include "service/launch_messages.h"
#include "service/version_info.h"
#include "tests/service/service_test.h"
#include "tests/support/process.h"

namespace veltra {

namespace {

class VersionInfoTest : public ServiceTest {};

TEST_F(VersionInfoTest, AsksForTheRegisteredRelease) {
  nlohmann::json configuration = defaultConfiguration();
  configuration["channel"] = "beta";
  configuration["version"] = "2.0.1";
  start(configuration);
  const AgentRegistration registration = registerAgent(client);
  // Channel and version are taken from the registration's answer, so the query checked below also
  // shows that the configured beta and 2.0.1 came through both calls unchanged.
  const VersionInfo info = getVersionInfo(client, registration.channel, registration.version);
  EXPECT_EQ(info.url, service->archiveAddress());
  EXPECT_EQ(info.executable, "Contents/MacOS/Veltra");

  const auto requests = service->requests();
  // Fatal on a mismatch, because the lines below index the second entry; entry 0 is the
  // registration.
  ASSERT_EQ(requests.size(), 2u);
  // A GET without a body right after the registration's POST on the handle.
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["path"], "/v1/launch/version-info");
  // Compared as one string, so the order of the parameters matters as well as their values.
  EXPECT_EQ(requests[1]["query"], "channel=beta&platform=darwin-x64&version=2.0.1");
  EXPECT_EQ(requests[1]["bodyLength"], 0);
}

TEST_F(VersionInfoTest, AddressIsReturnedUnexamined) {
  // The address contains a space and names a host the test never contacts: only the returned
  // string is compared. The executable "x" is there because an answer without one fails.
  start(withFault("version-info",
                  {{"json", {{"url", "http://example.invalid/a b.zip"}, {"executable", "x"}}}}));
  EXPECT_EQ(getVersionInfo(client, "stable", "1.2.3").url, "http://example.invalid/a b.zip");
}

TEST_F(VersionInfoTest, FailuresCarryThePrefix) {
  const struct {
    const char* what;
    nlohmann::json fault;
    // The JSON library's texts are matched word for word, exception number included, so a library
    // that words them differently breaks these rows. A missing member reads as null, hence "but is
    // null" for the absent executable.
    const char* reason;  // after "Failed to get version download url: "
  } cases[] = {
      {"missing executable",
       {{"json", {{"url", "https://x/y.zip"}}}},
       "[json.exception.type_error.302] type must be string, but is null"},
      {"url is an object",
       {{"json", {{"url", nlohmann::json::object()}, {"executable", "x"}}}},
       "[json.exception.type_error.302] type must be string, but is object"},
      {"error body",
       {{"status", 404}, {"json", {{"error", {{"message", "No such release"}}}}}},
       "No such release"},
      {"html page", {{"status", 502}, {"body", "<html>Bad Gateway</html>"}}, "Server returned 502"},
      // A program outside the bundle would be started with the installing
      // account's rights: refused before anything is downloaded.
      {"an executable that leaves the bundle",
       {{"json", {{"url", "https://x/y.zip"}, {"executable", "../../../tmp/evil"}}}},
       "executable is not a path inside the bundle"},
      {"an absolute executable",
       {{"json", {{"url", "https://x/y.zip"}, {"executable", "/tmp/evil"}}}},
       "executable is not a path inside the bundle"},
      {"the bundle itself",
       {{"json", {{"url", "https://x/y.zip"}, {"executable", "."}}}},
       "executable is not a path inside the bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The service is started anew for each row with that row's fault, while the client stays the
    // same, so a failure must not spoil the client for the next row.
    start(withFault("version-info", c.fault));
    expectFailure([&] { getVersionInfo(client, "stable", "1.2.3"); },
                  std::string("Failed to get version download url: ") + c.reason);
  }
  // The service's own refusal of an unknown release.
  start();
  // No fault is set here: the message comes from the service's regular answer for version 9.9 and
  // must get the same prefix as the injected ones.
  expectFailure([&] { getVersionInfo(client, "stable", "9.9"); },
                "Failed to get version download url: No such release");
}

TEST_F(VersionInfoTest, DigestOfTheArchiveIsCheckedForItsForm) {
  // Four runs of 16 digits, two in lower and two in upper case. The malformed rows are cut from
  // it: substr(1) leaves 63, "g" plus those 63 is 64 again, and a space on each side of substr(2)
  // is 1 + 62 + 1 = 64. Those last two have the right length, so only a check of each character
  // can refuse them.
  const std::string digits64 = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
  const std::string malformed = "sha256 is not 64 hexadecimal digits";
  const struct {
    const char* what;
    nlohmann::json sha256;  // as the service sends it; null: no member
    std::string expected;   // the field, or after the prefix the failure
    bool fails;
  } cases[] = {
      {"absent", nullptr, "", false},
      {"64 digits, both cases", digits64, digits64, false},
      {"63 digits", digits64.substr(1), malformed, true},
      {"65 digits", digits64 + "0", malformed, true},
      {"a letter that is no digit", "g" + digits64.substr(1), malformed, true},
      {"empty", "", malformed, true},
      {"spaces around", " " + digits64.substr(2) + " ", malformed, true},
      {"a number", 42, "[json.exception.type_error.302] type must be string, but is number", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault names sha256 alone; the address is still the service's own, as the check of
    // info.url in the success branch relies on.
    start(withFault("version-info", {{"sha256", c.sha256}}));
    if (c.fails) {
      expectFailure([&] { getVersionInfo(client, "stable", "1.2.3"); },
                    "Failed to get version download url: " + c.expected);
    } else {
      // A digest is returned exactly as sent, capitals included, and an absent one gives an empty
      // string rather than a failure.
      const VersionInfo info = getVersionInfo(client, "stable", "1.2.3");
      EXPECT_EQ(info.sha256, c.expected);
      EXPECT_EQ(info.url, service->archiveAddress());
    }
  }
}

// A laptop that sleeps while the service prepares its answer: the process is
// stopped for longer than the patience, the service's connection goes, and
// the service is back a moment after the process runs again. The request
// (a GET, which changes nothing on the service) is sent again, every time.
TEST_F(VersionInfoTest, ARequestThatSleptThroughItsAnswerIsSentAgainOnWaking) {
  // The answer is held back for 1.5 seconds so that the child is still waiting for it when it is
  // stopped.
  start(withFault("version-info", {{"delayMs", 1500}}));
  TransferLimits limits;
  limits.connectPatience = std::chrono::seconds(1);
  limits.longestLook = std::chrono::milliseconds(500);
  limits.firstRetryDelay = std::chrono::milliseconds(100);
  limits.longestRetryDelay = std::chrono::milliseconds(400);
  client.useLimitsForTesting(limits);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Taken before the child starts, since the log already holds the requests of earlier rounds;
    // the loop below waits for it to grow past this count.
    const std::size_t asked = service->requests().size();
    // The request runs in a child process so that it can be stopped while the test carries on. The
    // address comes back through fd and is read as the child's output.
    ChildProcess child([&](int fd) {
      const VersionInfo info = getVersionInfo(client, "stable", "1.2.3");
      writeAll(fd, info.url);
    });
    // Waits up to 1000 times 10 ms, ten seconds in all, until the service has logged the request.
    // Stopping the child earlier would test a request not yet sent instead of one waiting for its
    // answer.
    for (int wait = 0; wait < 1000 && service->requests().size() == asked; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sleepThroughOutage(child, *service);
    // Fatal, so that the result is not read from a child that is still running.
    ASSERT_TRUE(child.waitFor(std::chrono::seconds(30)));
    EXPECT_EQ(child.result().status, 0);
    EXPECT_EQ(child.result().out, service->archiveAddress());
  }
}

TEST_F(VersionInfoTest, AnswerThatTakesTooLongTimesOut) {
  TransferLimits limits;
  // The limit of 500 ms is well below the 3000 ms the service waits before answering, so the limit
  // has to end the request.
  limits.textTimeout = std::chrono::milliseconds(500);
  client.useLimitsForTesting(limits);
  start(withFault("version-info", {{"delayMs", 3000}}));
  const auto started = std::chrono::steady_clock::now();
  // A pattern is needed because the number of milliseconds varies from run to run; the zero bytes
  // show that nothing of the answer had come.
  EXPECT_THAT(failureOf([&] { getVersionInfo(client, "stable", "1.2.3"); }),
              ::testing::MatchesRegex("Failed to get version download url: Request failed: "
                                      "Operation timed out after [0-9]+ milliseconds with 0 "
                                      "bytes received"));
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the limit was really waited for. The upper one lies below the 3000
  // ms delay, so the call cannot have ended by receiving the answer.
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  // The client is usable again, and quick answers are not cut short.
  start();
  EXPECT_EQ(getVersionInfo(client, "stable", "1.2.3").url, service->archiveAddress());
}

class LaunchMessagesTest : public ServiceTest {};

TEST_F(LaunchMessagesTest, MessagesInEveryAcceptedShape) {
  const struct {
    const char* what;
    // In these braces a list of strings becomes a JSON array, and a list of pairs that start with
    // a string becomes an object. The object's keys are kept sorted, so b, a, c yields First,
    // Second, Third.
    nlohmann::json body;
    std::vector<std::string> messages;
  } cases[] = {
      {"array in order", {{"messages", {"One", "Two", "Three"}}}, {"One", "Two", "Three"}},
      {"object in key order",
       {{"messages", {{"b", "Second"}, {"a", "First"}, {"c", "Third"}}}},
       {"First", "Second", "Third"}},
      {"single string", {{"messages", "Only one"}}, {"Only one"}},
      {"missing", nlohmann::json::object(), {}},
      {"null", {{"messages", nullptr}}, {}},
      {"empty array", {{"messages", nlohmann::json::array()}}, {}},
      {"utf-8 kept", {{"messages", {"Caf\xC3\xA9"}}}, {"Caf\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(withFault("messages", {{"json", c.body}}));
    EXPECT_EQ(getLaunchMessages(client), c.messages);
  }
  // Looks at the last row's request only, as the service was started again for each row.
  const nlohmann::json request = service->requests().back();
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["path"], "/v1/launch/messages");
  EXPECT_EQ(request["query"], "platform=darwin-x64");
}

TEST_F(LaunchMessagesTest, ConfiguredMessagesAfterARegistration) {
  start();
  registerAgent(client);
  EXPECT_EQ(getLaunchMessages(client), (std::vector<std::string>{"Preparing", "Almost there"}));
  // The same client has just sent the registration as a POST; that method must not carry over to
  // this request.
  EXPECT_EQ(service->requests().back()["method"], "GET");
}

// Every request to the launch service, POST or GET, carries its JSON headers
// and the installer's user agent.
TEST_F(VersionInfoTest, EveryLaunchServiceRequestCarriesTheJsonHeaders) {
  start(withFault("reinstall", {{"status", 404}, {"json", nullptr}}));
  // The refused call still reaches the service and is logged, so it counts as the first of the
  // four requests: reinstall, install, version information, messages.
  EXPECT_THROW(reregisterAgent(client, "agent-1"), std::runtime_error);
  const AgentRegistration registration = registerAgent(client);
  getVersionInfo(client, registration.channel, registration.version);
  getLaunchMessages(client);
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const nlohmann::json& request : requests) {
    SCOPED_TRACE(request["path"].get<std::string>());
    EXPECT_EQ(request["accept"], "application/json");
    EXPECT_EQ(request["contentType"], "application/json");
    EXPECT_EQ(request["charset"], "utf-8");
    EXPECT_EQ(request["userAgent"], expectedUserAgent());
  }
}

TEST_F(LaunchMessagesTest, OneValueThatIsNotTextFailsTheWholeRequest) {
  const struct {
    const char* what;
    // The whole fault, not just the body as in the table of accepted shapes, because some rows set
    // a status or send text that is not JSON.
    nlohmann::json fault;
    // An error message in the body wins over the status: the 500 row reports "Try later", while
    // the 503 row has no body to quote and reports the number. Text that cannot be parsed fails
    // only when a member is looked up in the discarded value, hence error 305.
    const char* reason;  // after "Failed to get launch messages: "
  } cases[] = {
      {"number in an array",
       {{"json", {{"messages", {"One", 2, "Three"}}}}},
       "[json.exception.type_error.302] type must be string, but is number"},
      {"single number",
       {{"json", {{"messages", 7}}}},
       "[json.exception.type_error.302] type must be string, but is number"},
      {"nested array",
       {{"json", {{"messages", nlohmann::json::parse(R"([["a"]])")}}}},
       "[json.exception.type_error.302] type must be string, but is array"},
      {"not json",
       {{"body", "<html></html>"}},
       "[json.exception.type_error.305] cannot use operator[] with a string argument with "
       "discarded"},
      {"error body",
       {{"status", 500}, {"json", {{"error", {{"message", "Try later"}}}}}},
       "Try later"},
      {"503", {{"status", 503}}, "Server returned 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(withFault("messages", c.fault));
    expectFailure([&] { getLaunchMessages(client); },
                  std::string("Failed to get launch messages: ") + c.reason);
  }
}

// Arrays nested `depth` levels deep around `inner`.
std::string nested(int depth, const std::string& inner) {
  // For example, nested(2, "1") gives [[1]], and a depth of 0 gives inner alone. The depth must
  // not be negative, as the cast would turn it into a huge count.
  return std::string(static_cast<std::size_t>(depth), '[') + inner +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST_F(LaunchMessagesTest, AnswersNestedTooDeeplyAreRefused) {
  // The object around the arrays counts as a level too: nested(64) inside it makes 65 and is
  // refused, nested(63) makes 64 and is accepted, failing later only because the message is not a
  // string.
  const std::string tooDeep = "JSON nested deeper than 64 levels";
  const struct {
    const char* what;
    const char* endpoint;
    std::string body;
    // A plain function pointer, so the lambdas capture nothing from the test and get the client as
    // an argument. Each returns the text of the failure, which lets one loop cover three different
    // calls.
    std::string (*request)(HttpClient& client);
    std::string message;
  } cases[] = {
      // A hundred thousand levels would exhaust the stack if they were built.
      {"messages 100,000 levels deep", "messages", "{\"messages\":" + nested(100000, "") + "}",
       [](HttpClient& c) { return failureOf([&] { getLaunchMessages(c); }); },
       "Failed to get launch messages: " + tooDeep},
      {"messages 65 levels deep", "messages", "{\"messages\":" + nested(64, "\"a\"") + "}",
       [](HttpClient& c) { return failureOf([&] { getLaunchMessages(c); }); },
       "Failed to get launch messages: " + tooDeep},
      // The deepest answer accepted reaches the conversion's own checks.
      {"messages 64 levels deep", "messages", "{\"messages\":" + nested(63, "\"a\"") + "}",
       [](HttpClient& c) { return failureOf([&] { getLaunchMessages(c); }); },
       "Failed to get launch messages: [json.exception.type_error.302] type must be string, but "
       "is array"},
      {"a registration", "install",
       "{\"agent\":\"a\",\"channel\":\"c\",\"version\":\"v\",\"x\":" + nested(100000, "") + "}",
       [](HttpClient& c) { return failureOf([&] { registerAgent(c); }); },
       "Agent registration failed: " + tooDeep},
      {"version information", "version-info",
       "{\"url\":\"https://x/y.zip\",\"executable\":\"e\",\"x\":" + nested(100000, "") + "}",
       [](HttpClient& c) { return failureOf([&] { getVersionInfo(c, "stable", "1.2.3"); }); },
       "Failed to get version download url: " + tooDeep},
      // Depth is checked before the error body is looked at.
      {"an error body", "messages",
       "{\"error\":{\"message\":\"Try later\",\"x\":" + nested(100000, "") + "}}",
       [](HttpClient& c) { return failureOf([&] { getLaunchMessages(c); }); },
       "Failed to get launch messages: " + tooDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sent as raw text under "body" instead of as a value under "json", so the test itself never
    // builds a JSON tree that deep.
    start(withFault(c.endpoint, {{"body", c.body}}));
    EXPECT_EQ(c.request(client), c.message);
  }
}

}  // namespace

}  // namespace veltra
