#include "service/http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/json_exchange.h"
#include "service/launch_platform.h"
#include "tests/service/service_test.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace veltra {

namespace {

using ::testing::MatchesRegex;

// Runs one GET of `path` with `parameters` and returns the body.
std::string get(HttpClient& client, const std::string& path, const QueryParameters& parameters,
                std::int64_t* status = nullptr) {
  std::string body;
  client.setCommonOptions();
  client.setRelativeUrl(path, parameters);
  client.useStringWriter(body);
  client.useGet();
  const std::int64_t result = client.perform();
  if (status) *status = result;
  return body;
}

std::int64_t post(HttpClient& client, const std::string& path, const QueryParameters& parameters) {
  std::string body;
  client.setCommonOptions();
  client.setRelativeUrl(path, parameters);
  client.useStringWriter(body);
  client.usePost();
  return client.perform();
}

// A loopback port bound but not listening: connecting to it is refused, and
// no other test can take it while the object lives.
class RefusingPort {
 public:
  // `listening`: the kernel then completes connections, but nobody answers
  // on them, so a TLS handshake never ends.
  explicit RefusingPort(bool listening = false) {
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
    if (listening && listen(socket_, 8) != 0) throw std::runtime_error("cannot listen");
  }
  ~RefusingPort() { close(socket_); }
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Keeps what the client reports.
struct RecordingObserver : HttpObserver {
  std::vector<RequestReport> requests;
  std::vector<RetryReport> retries;
  void requestDone(const RequestReport& report) override { requests.push_back(report); }
  void retrying(const RetryReport& report) override { retries.push_back(report); }
};

class HttpClientTest : public ServiceTest {};

TEST_F(HttpClientTest, QueryIsBuiltInNameOrderAndEscaped) {
  start();
  RecordingObserver observer;
  client.setObserver(&observer);
  const struct {
    const char* what;
    QueryParameters parameters;
    const char* query;  // as it went over the wire, without "?"
  } cases[] = {
      // The one parameter of the messages request.
      {"platform only", {{"platform", "darwin-x64"}}, "platform=darwin-x64"},
      // Name order, not insertion order.
      {"agent first",
       {{"platform", "darwin-x64"}, {"agent", "a1"}},
       "agent=a1&platform=darwin-x64"},
      {"three names",
       {{"version", "2.0.1"}, {"platform", "darwin-x64"}, {"channel", "beta"}},
       "channel=beta&platform=darwin-x64&version=2.0.1"},
      // Reserved characters and space in a value.
      {"reserved", {{"agent", "a b&c=d/e?f"}}, "agent=a%20b%26c%3Dd%2Fe%3Ff"},
      // The two bytes of an accented letter, upper-case digits.
      {"utf-8", {{"agent", "\xC3\xA9"}}, "agent=%C3%A9"},
      // The unreserved marks stay as they are.
      {"unreserved", {{"agent", "Az09-._~"}}, "agent=Az09-._~"},
      // Names are escaped too; an empty value stays empty.
      {"escaped name", {{"a b", ""}}, "a%20b="},
      {"empty value", {{"agent", ""}, {"platform", "darwin-x64"}}, "agent=&platform=darwin-x64"},
      // Byte order: upper case sorts before lower case.
      {"byte order", {{"b", "1"}, {"B", "2"}}, "B=2&b=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    get(client, "/launch/messages", c.parameters);
    const nlohmann::json request = service->requests().back();
    EXPECT_EQ(request["path"], "/v1/launch/messages");
    EXPECT_EQ(request["query"], c.query);
    // The address the client itself reports: the base, the path, the query.
    EXPECT_EQ(observer.requests.back().address,
              service->baseAddress() + "/launch/messages?" + c.query);
  }
}

TEST_F(HttpClientTest, EmptyParametersAddNothingToTheAddress) {
  start();
  RecordingObserver observer;
  client.setObserver(&observer);
  get(client, "/launch/messages", {});
  ASSERT_EQ(observer.requests.size(), 1u);
  EXPECT_EQ(observer.requests[0].address, service->baseAddress() + "/launch/messages");
  EXPECT_EQ(service->requests().back()["query"], "");
}

// A relative address is the client's base address, the path and the query
// (above, with the local service's base); the installer's base is the one of
// the service it is built for.
TEST(HttpClientAddress, RelativeAddressesStartFromTheServicesBuiltInBase) {
  EXPECT_EQ(launchServiceBaseAddress(false), std::string(productionBaseAddress));
  EXPECT_EQ(launchServiceBaseAddress(true), std::string(stagingBaseAddress));
  EXPECT_STREQ(productionBaseAddress, "https://launch.veltra.example/v1");
  EXPECT_STREQ(stagingBaseAddress, "https://launch-staging.veltra.example/v1");
}

TEST_F(HttpClientTest, AbsoluteAddressIsUsedUnchanged) {
  start();
  std::string body;
  client.setCommonOptions();
  client.setAbsoluteUrl(service->origin() + "/v1/launch/messages?platform=darwin-x64&x=%41");
  client.useStringWriter(body);
  client.useGet();
  EXPECT_EQ(client.perform(), 200);
  EXPECT_EQ(service->requests().back()["query"], "platform=darwin-x64&x=%41");
  EXPECT_EQ(body, R"({"messages":["Preparing","Almost there"]})");
}

// The client adds no header of its own beyond the user agent: the launch
// service's requests add theirs (LaunchRequests), and a header added for one
// request is gone at the next.
TEST_F(HttpClientTest, EveryRequestCarriesTheUserAgentAndOnlyItsOwnHeaders) {
  start();
  client.setCommonOptions();
  client.setRelativeUrl("/launch/messages", {{"platform", "darwin-x64"}});
  client.addHeader("Accept: application/json");
  std::string body;
  client.useStringWriter(body);
  client.useGet();
  EXPECT_EQ(client.perform(), 200);
  get(client, "/launch/messages", {{"platform", "darwin-x64"}});
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["accept"], "application/json");
  EXPECT_EQ(requests[1]["accept"], "*/*");
  for (const nlohmann::json& request : requests) {
    EXPECT_EQ(request["contentType"], "");
    EXPECT_EQ(request["charset"], "");
    EXPECT_EQ(request["userAgent"], expectedUserAgent());
  }
  EXPECT_STREQ(kLaunchPlatform, "darwin-x64");
  EXPECT_EQ(userAgentProduct(), "Veltra/darwin-x64");
}

// The client knows no product: the user agent names the one it is given.
TEST(HttpClientUserAgent, NamesTheProductTheClientIsGiven) {
  const LocalLaunchService service(launchServiceProgram(), sharedAuthority(),
                                   defaultConfiguration());
  HttpClient other;
  other.init("Other/linux-arm64");
  other.setBaseAddress(service.baseAddress());
  other.trustForTesting(sharedAuthority().caFile());
  get(other, "/launch/messages", {});
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0]["userAgent"],
            std::string(curl_version_info(CURLVERSION_NOW)->version) + "/Other/linux-arm64");
}

TEST_F(HttpClientTest, MethodChangesOnOneHandleAndPostBodyIsEmpty) {
  start();
  EXPECT_EQ(post(client, "/launch/install", {{"platform", "darwin-x64"}}), 200);
  get(client, "/launch/messages", {{"platform", "darwin-x64"}});
  EXPECT_EQ(post(client, "/launch/install", {{"platform", "darwin-x64"}}), 200);
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[2]["method"], "POST");
  for (const auto& request : requests) EXPECT_EQ(request["bodyLength"], 0);
}

TEST_F(HttpClientTest, StatusIsReturnedNotJudged) {
  start(withFault("messages", {{"status", 500}, {"body", "<html>oops</html>"}}));
  std::int64_t status = 0;
  EXPECT_EQ(get(client, "/launch/messages", {{"platform", "darwin-x64"}}, &status),
            "<html>oops</html>");
  EXPECT_EQ(status, 500);
  get(client, "/launch/nothing-here", {}, &status);
  EXPECT_EQ(status, 404);
}

TEST_F(HttpClientTest, BodyInManyPiecesIsCollectedExactly) {
  std::string archive;
  for (int i = 0; i < 300000; ++i) archive += static_cast<char>(i * 7 % 256);
  nlohmann::json configuration = withFault("download", {{"chunked", true}, {"chunkBytes", 1000}});
  start(configuration, archive);
  std::string body;
  client.setCommonOptions();
  client.setAbsoluteUrl(service->archiveAddress());
  client.useStringWriter(body);
  client.useGet();
  EXPECT_EQ(client.perform(), 200);
  EXPECT_TRUE(body == archive) << "received " << body.size() << " of " << archive.size();
}

TEST_F(HttpClientTest, RefusedConnectionReportsTheLibraryDetail) {
  RefusingPort port;
  client.setBaseAddress("https://127.0.0.1:" + std::to_string(port.port()) + "/v1");
  client.trustForTesting(sharedAuthority().caFile());
  EXPECT_THAT(
      failureOf([&] { get(client, "/launch/messages", {}); }),
      MatchesRegex("Request failed: Failed to connect to 127\\.0\\.0\\.1 port " +
                   std::to_string(port.port()) + " after [0-9]+ ms: Couldn't connect to server"));
}

TEST_F(HttpClientTest, ConnectionNotMadeInTimeFailsWithTheLibraryDetail) {
  RefusingPort silent(/*listening=*/true);
  TransferLimits limits;
  limits.connectTimeout = std::chrono::milliseconds(300);
  client.useLimitsForTesting(limits);
  client.setBaseAddress("https://127.0.0.1:" + std::to_string(silent.port()) + "/v1");
  client.trustForTesting(sharedAuthority().caFile());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(failureOf([&] { get(client, "/launch/messages", {}); }),
              // The TLS layer's own check or the library's general one,
              // whichever looks first.
              MatchesRegex("Request failed: (SSL connection timeout|Connection timed out after "
                           "[0-9]+ milliseconds)"));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  // Well before the 60 s that a whole answer may take.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, ObserverSeesEveryRequestWhetherItSucceedsOrNot) {
  start(withFault("messages", {{"status", 503}, {"body", "<html>Down</html>"}}));
  RecordingObserver observer;
  client.setObserver(&observer);
  EXPECT_EQ(post(client, "/launch/install", {{"platform", "darwin-x64"}}), 200);
  get(client, "/launch/messages", {{"platform", "darwin-x64"}});
  RefusingPort refusing;
  client.setBaseAddress("https://127.0.0.1:" + std::to_string(refusing.port()) + "/v1");
  client.trustForTesting(sharedAuthority().caFile());
  EXPECT_THROW(get(client, "/launch/messages", {}), std::runtime_error);

  ASSERT_EQ(observer.requests.size(), 3u);
  EXPECT_EQ(observer.requests[0].method, "POST");
  EXPECT_EQ(observer.requests[0].address,
            service->baseAddress() + "/launch/install?platform=darwin-x64");
  EXPECT_EQ(observer.requests[0].status, 200);
  EXPECT_GT(observer.requests[0].bytes, 0);
  EXPECT_EQ(observer.requests[0].failure, "");
  EXPECT_EQ(observer.requests[1].method, "GET");
  EXPECT_EQ(observer.requests[1].status, 503);
  EXPECT_EQ(observer.requests[1].bytes, 17);  // "<html>Down</html>"
  EXPECT_EQ(observer.requests[2].status, 0);
  EXPECT_THAT(observer.requests[2].failure,
              MatchesRegex("Request failed: Failed to connect to .*: Couldn't connect to server"));
  EXPECT_TRUE(observer.retries.empty());

  // Without an observer nothing is reported.
  client.setObserver(nullptr);
  client.setBaseAddress(service->baseAddress());
  client.trustForTesting(sharedAuthority().caFile());
  get(client, "/launch/messages", {{"platform", "darwin-x64"}});
  EXPECT_EQ(observer.requests.size(), 3u);
}

TEST_F(HttpClientTest, OldDetailIsNeverReportedForALaterFailure) {
  // The refused connection fills the error buffer; the next request fails
  // differently and must report only its own detail.
  RefusingPort port;
  start();
  client.setBaseAddress("https://127.0.0.1:" + std::to_string(port.port()) + "/v1");
  client.trustForTesting(sharedAuthority().caFile());
  EXPECT_THAT(failureOf([&] { get(client, "/launch/messages", {}); }),
              ::testing::HasSubstr("Couldn't connect"));
  client.setBaseAddress(service->baseAddress());
  client.trustForTesting(sharedAuthority().caFile());
  client.setCommonOptions();
  client.setAbsoluteUrl("http://127.0.0.1:" + std::to_string(service->port()) + "/");
  std::string body;
  client.useStringWriter(body);
  client.useGet();
  expectFailure([&] { client.perform(); },
                "Request failed: Protocol \"http\" not supported or disabled in libcurl");
  // And after the failures the handle still works.
  std::int64_t status = 0;
  get(client, "/launch/messages", {{"platform", "darwin-x64"}}, &status);
  EXPECT_EQ(status, 200);
}

TEST_F(HttpClientTest, CertificateMustVerify) {
  start();
  const TestCertificateAuthority another(testCaScript(), {"127.0.0.1"});
  const struct {
    const char* what;
    std::string caFile;  // "" is the system's trust store
    const char* message;
  } cases[] = {
      {"system trust store", "",
       "Request failed: SSL certificate problem: unable to get local issuer certificate"},
      {"another authority", another.caFile(),
       "Request failed: SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client.setBaseAddress(service->baseAddress());
    client.trustForTesting(c.caFile);
    expectFailure(
        [&] {
          get(client, "/launch/messages", {{"platform", "darwin-x64"}});
        },
        c.message);
  }
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(HttpClientTest, CertificateMustNameTheHost) {
  // A certificate from the trusted authority, but for another host.
  const TestCertificateAuthority otherHost(testCaScript(), {"other.example"});
  const LocalLaunchService wrongName(launchServiceProgram(), otherHost, defaultConfiguration());
  client.setBaseAddress(wrongName.baseAddress());
  client.trustForTesting(otherHost.caFile());
  expectFailure(
      [&] {
        get(client, "/launch/messages", {{"platform", "darwin-x64"}});
      },
      "Request failed: SSL: no alternative certificate subject name matches target "
      "host name '127.0.0.1'");
  EXPECT_TRUE(wrongName.requests().empty());
}

TEST(HttpClientErrorBody, OnlyAnErrorObjectWithAMessageStringRaises) {
  const struct {
    const char* what;
    const char* body;
    const char* message;  // nullptr: nothing raised
  } cases[] = {
      {"message string", R"({"error":{"message":"Agent is blocked"}})", "Agent is blocked"},
      {"with more members", R"({"agent":"a","error":{"code":7,"message":"No"}})", "No"},
      {"error is a string", R"({"error":"bad"})", nullptr},
      {"error is a number", R"({"error":5})", nullptr},
      {"message is a number", R"({"error":{"message":42}})", nullptr},
      {"no message", R"({"error":{"text":"x"}})", nullptr},
      {"not an object", R"([{"error":{"message":"x"}}])", nullptr},
      {"plain answer", R"({"agent":"a"})", nullptr},
      {"null", "null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const nlohmann::json body = nlohmann::json::parse(c.body);
    if (c.message) {
      expectFailure([&] { throwIfErrorBody(body); }, c.message);
    } else {
      EXPECT_NO_THROW(throwIfErrorBody(body));
    }
  }
  EXPECT_NO_THROW(throwIfErrorBody(nlohmann::json::parse("<html>", nullptr, false)));
}

// A failure type of the caller's own, to see it come out unchanged.
struct HookFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int throwingHook(void* calls, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  ++*static_cast<int*>(calls);
  throw HookFailure("Aborted");
}

TEST_F(HttpClientTest, HookFailureIsRethrownUnchanged) {
  start();
  int calls = 0;
  client.setProgressHook(&throwingHook, &calls);
  expectFailure<HookFailure>(
      [&] {
        get(client, "/launch/messages", {{"platform", "darwin-x64"}});
      },
      "Aborted");
  EXPECT_EQ(calls, 1);
  // Without a hook the same handle goes on normally.
  client.setProgressHook(nullptr, nullptr);
  std::int64_t status = 0;
  get(client, "/launch/messages", {{"platform", "darwin-x64"}}, &status);
  EXPECT_EQ(status, 200);
}

int stoppingHook(void*, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  return 1;
}

// A quit flag as the installer keeps one: set by another thread, turned
// into a failure by the hook.
struct QuitFlag {
  std::atomic<bool> raised{false};
  std::atomic<int> calls{0};
};

int quitHook(void* data, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  auto* quit = static_cast<QuitFlag*>(data);
  ++quit->calls;
  if (quit->raised) throw HookFailure("Aborted");
  return 0;
}

// Nothing arrives during a TLS handshake that never ends, so the library
// itself would call the hook only about once a second. The client calls it
// every 50 ms while it waits, so a quit flag raised by another thread (or by
// a signal handler, which can do nothing more) is heard at once; wakeUp()
// makes it sooner still.
TEST_F(HttpClientTest, AQuitIsHeardWhileNothingArrives) {
  for (const bool wake : {true, false}) {
    SCOPED_TRACE(wake ? "with wakeUp()" : "the flag alone");
    RefusingPort silent(/*listening=*/true);
    client.setBaseAddress("https://127.0.0.1:" + std::to_string(silent.port()) + "/v1");
    client.trustForTesting(sharedAuthority().caFile());
    QuitFlag quit;
    client.setProgressHook(&quitHook, &quit);
    std::chrono::steady_clock::time_point raisedAt;
    int callsBefore = 0;
    std::thread window([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      callsBefore = quit.calls;
      raisedAt = std::chrono::steady_clock::now();
      quit.raised = true;
      if (wake) client.wakeUp();
    });
    try {
      get(client, "/launch/messages", {});
      ADD_FAILURE() << "no failure";
    } catch (const HookFailure& failure) {
      EXPECT_STREQ(failure.what(), "Aborted");
    }
    const auto ended = std::chrono::steady_clock::now();
    window.join();
    EXPECT_LT(ended - raisedAt, std::chrono::milliseconds(300));
    EXPECT_GE(callsBefore, 4) << "calls in the 400 ms before the quit";
  }
}

TEST_F(HttpClientTest, HookResultOtherThanZeroStopsTheTransfer) {
  start();
  client.setProgressHook(&stoppingHook, nullptr);
  expectFailure(
      [&] {
        get(client, "/launch/messages", {{"platform", "darwin-x64"}});
      },
      "Request failed: Callback aborted");
}

// A stream whose every write fails hard.
class FailingBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Writes the body to a stream, as the download writes its file.
struct StreamWriter : BodyWriter {
  explicit StreamWriter(std::ostream& to) : stream(to) {}
  void write(const char* data, std::size_t length) override {
    stream.write(data, static_cast<std::streamsize>(length));
  }
  std::ostream& stream;
};

TEST_F(HttpClientTest, WriterFailureIsRethrownUnchanged) {
  start();
  FailingBuffer buffer;
  std::ostream stream(&buffer);
  stream.exceptions(std::ios_base::badbit);
  StreamWriter writer(stream);
  client.setCommonOptions();
  client.setRelativeUrl("/launch/messages", {{"platform", "darwin-x64"}});
  client.useBodyWriter(writer);
  client.useGet();
  EXPECT_THROW(client.perform(), std::ios_base::failure);
  // Without an exception mask a failed write is the stream owner's business.
  stream.clear();
  stream.exceptions(std::ios_base::goodbit);
  EXPECT_EQ(client.perform(), 200);
  EXPECT_TRUE(stream.bad());
}

// Shows a body as the part of something larger that comes after `before`
// bytes, as a resumed download shows the rest of its file.
struct LaterPart : BodyWriter {
  std::int64_t before = 0;
  std::int64_t written = 0;
  void write(const char*, std::size_t length) override {
    written += static_cast<std::int64_t>(length);
  }
  DownloadFigures shown(const DownloadFigures& answer) override {
    return {answer.total > 0 ? before + answer.total : 0, before + answer.downloaded};
  }
};

using ProgressCalls = std::vector<std::pair<std::int64_t, std::int64_t>>;

int recordCall(void* calls, std::int64_t total, std::int64_t downloaded, std::int64_t,
               std::int64_t) {
  static_cast<ProgressCalls*>(calls)->emplace_back(total, downloaded);
  return 0;
}

TEST_F(HttpClientTest, TheHookSeesProgressAsTheBodyWriterShowsIt) {
  const std::string archive(200 * 1024, 'z');
  start(defaultConfiguration(), archive);
  ProgressCalls calls;
  client.setProgressHook(&recordCall, &calls);
  LaterPart writer;
  writer.before = 1000000;
  client.setCommonOptions();
  client.setAbsoluteUrl(service->archiveAddress());
  client.useBodyWriter(writer);
  client.useGet();
  EXPECT_EQ(client.perform(), 200);
  const std::int64_t whole = writer.before + static_cast<std::int64_t>(archive.size());
  EXPECT_EQ(writer.written, static_cast<std::int64_t>(archive.size()));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(whole, whole));
  for (const auto& call : calls) EXPECT_GE(call.second, writer.before);

  // The wait after the request shows its last figures the same way.
  calls.clear();
  client.pause(std::chrono::milliseconds(120));
  ASSERT_GE(calls.size(), 2u);
  for (const auto& call : calls) EXPECT_EQ(call, std::make_pair(whole, whole));

  // A body collected as text is shown as it comes.
  calls.clear();
  const std::string body = get(client, "/launch/messages", {{"platform", "darwin-x64"}});
  const auto size = static_cast<std::int64_t>(body.size());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(size, size));
}

TEST_F(HttpClientTest, RedirectsAreHttpsOnlyForEveryRequest) {
  start(withFault("messages", {{"redirectTo", "http://{host}/v1/launch/messages"}}));
  expectFailure(
      [&] {
        get(client, "/launch/messages", {{"platform", "darwin-x64"}});
      },
      "Request failed: Protocol \"http\" not supported or disabled in libcurl");
  EXPECT_EQ(service->requests().size(), 1u);
}

TEST_F(HttpClientTest, RedirectLoopEndsAfterThirtyRedirects) {
  start(withFault("messages", {{"redirectLoop", true}}));
  expectFailure(
      [&] {
        get(client, "/launch/messages", {{"platform", "darwin-x64"}});
      },
      "Request failed: Maximum (30) redirects followed");
  EXPECT_EQ(service->requests().size(), 31u);
}

// --- name resolution that does not answer -----------------------------------

// A name that no hosts file knows, so that the system asks its DNS server.
constexpr const char* kUnansweredName = "veltra-unanswered.example";

// In a child with a private mount namespace: the system's resolver asks a
// DNS server on a loopback address of its own, which `answer` says how to
// be: kSilent binds its UDP port and never reads it, so every question
// waits out the resolver's time-out (5 s); kAbsent binds nothing, so every
// question is refused at once. Exits the child with 3 when it cannot.
enum class DnsServer { kSilent, kAbsent };
void useDnsServer(const std::string& folder, DnsServer server) {
  const char* address = server == DnsServer::kSilent ? "127.77.0.53" : "127.77.0.54";
  if (server == DnsServer::kSilent) {
    const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    inet_pton(AF_INET, address, &at.sin_addr);
    if (silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) _exit(3);
    // Left open until the child exits: questions queue there, unread.
  }
  const std::string resolvConf = folder + "/resolv.conf";
  writeFile(resolvConf, std::string("nameserver ") + address + "\noptions timeout:5 attempts:1\n");
  if (!enterPrivateMountNamespace() ||
      mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    _exit(3);
  }
}

// A quit while a host name is being resolved ends the request at once, and
// leaves the client usable: the resolution is abandoned, not waited for (the
// system's resolver would hold the request for its whole time-out). The
// same for the address's own host and for a redirect's.
TEST_F(HttpClientTest, AQuitEndsAResolutionThatDoesNotAnswerAtOnce) {
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  const TempDir dir;
  const std::string unanswered = std::string("https://") + kUnansweredName + "/v1";
  const struct {
    const char* what;
    nlohmann::json configuration;
    bool viaRedirect;
  } cases[] = {
      {"the address's own host", defaultConfiguration(), false},
      {"a redirect's host",
       withFault("messages", {{"redirectTo", unanswered + "/launch/messages"}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.configuration);
    if (!c.viaRedirect) client.setBaseAddress(unanswered);
    EXPECT_EXIT(
        {
          useDnsServer(dir.path(), DnsServer::kSilent);
          QuitFlag quit;
          client.setProgressHook(&quitHook, &quit);
          std::chrono::steady_clock::time_point raisedAt;
          std::thread window([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            raisedAt = std::chrono::steady_clock::now();
            quit.raised = true;
            client.wakeUp();
          });
          std::string failure;
          try {
            get(client, "/launch/messages", {{"platform", "darwin-x64"}});
          } catch (const std::exception& thrown) {
            failure = thrown.what();
          }
          const auto ended = std::chrono::steady_clock::now();
          window.join();
          const auto took =
              std::chrono::duration_cast<std::chrono::milliseconds>(ended - raisedAt).count();
          fprintf(stderr, "failure \"%s\" %lld ms after the quit\n", failure.c_str(),
                  static_cast<long long>(took));
          _exit(failure == "Aborted" && took < 200 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The request to the redirecting address was answered; nothing else came.
    EXPECT_EQ(service->requests().size(), c.viaRedirect ? 1u : 0u);
  }
}

// A redirect to another host name is resolved by the client too, and
// followed from there: the same answer as without the redirect.
TEST_F(HttpClientTest, ARedirectToAnotherHostNameIsFollowed) {
  start();
  std::string target = service->baseAddress();
  target.replace(target.find("127.0.0.1"), 9, "localhost");
  const LocalLaunchService redirecting(
      launchServiceProgram(), sharedAuthority(),
      withFault("messages", {{"redirectTo", target + "/launch/messages?platform=darwin-x64"}}));
  const std::string direct = get(client, "/launch/messages", {{"platform", "darwin-x64"}});
  client.setBaseAddress(redirecting.baseAddress());
  std::int64_t status = 0;
  EXPECT_EQ(get(client, "/launch/messages", {{"platform", "darwin-x64"}}, &status), direct);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(redirecting.requests().size(), 1u);
  EXPECT_EQ(service->requests().size(), 2u);
}

// A name that cannot be resolved fails as the library's own resolution
// did, and counts as a request that sent nothing (it may be sent again).
TEST_F(HttpClientTest, ANameThatCannotBeResolvedSendsNothing) {
  if (!canUsePrivateMounts()) GTEST_SKIP() << "no private mount namespace here";
  const TempDir dir;
  start();
  // Once with a request before it on the handle, whose figures must not be
  // taken for this one's.
  get(client, "/launch/messages", {{"platform", "darwin-x64"}});
  client.setBaseAddress(std::string("https://") + kUnansweredName + "/v1");
  RecordingObserver observer;
  client.setObserver(&observer);
  EXPECT_EXIT(
      {
        useDnsServer(dir.path(), DnsServer::kAbsent);
        try {
          get(client, "/launch/messages", {});
        } catch (const TransferFailure& failure) {
          fprintf(stderr, "%s|%d|%d|%lld\n", failure.what(), failure.code(),
                  failure.sent() == TransferFailure::Sent::kNothing,
                  static_cast<long long>(observer.requests.at(0).status));
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      exactRegex(std::string("Request failed: Could not resolve host: ") + kUnansweredName +
                 "|6|1|0\n"));
}

}  // namespace

}  // namespace veltra
