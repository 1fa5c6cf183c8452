#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/awake_time.h"
#include "base/cancellation.h"
#include "base/failure.h"
#include "base/posix_owners.h"
#include "base/thread_checker.h"
#include "service/proxy_route.h"
#include "service/wake_pipe.h"

namespace veltra {

// Receives transfer progress: (user data, bytes to download, bytes downloaded,
// bytes to upload, bytes uploaded); a total is 0 while it is not known yet.
// 0 lets the transfer go on, anything else stops it. A hook may also throw:
// the failure is carried out of the transfer and rethrown by perform().
using ProgressHook = int (*)(void* userData, std::int64_t downloadTotal, std::int64_t downloaded,
                             std::int64_t uploadTotal, std::int64_t uploaded);

// Query parameters, sent in ascending byte order of their names.
using QueryParameters = std::map<std::string, std::string>;

// How long the network may take. The installer always runs with these
// values; only tests change them (HttpClient::useLimitsForTesting).
struct TransferLimits {
  // Making the connection, TLS handshake included, on every request.
  std::chrono::milliseconds connectTimeout{30000};
  // A whole answer collected as text (the launch service's JSON answers).
  std::chrono::milliseconds textTimeout{60000};
  // A body written out (the archive) is broken when no data arrives for this
  // long. The library averages its speed over its last five seconds, so a
  // stop is noticed about six seconds later than this (36 s after the last
  // byte with the installer's 30 s).
  std::chrono::seconds stallTime{30};
  // A download that breaks is tried again after a wait that starts at
  // firstRetryDelay and doubles up to longestRetryDelay...
  std::chrono::milliseconds firstRetryDelay{1000};
  std::chrono::milliseconds longestRetryDelay{5000};
  // ...for as long as a user would wait: it gives up once an attempt fails
  // and no byte has come for this long.
  std::chrono::milliseconds downloadPatience = std::chrono::minutes(2);
  // A launch service request whose connection could not be made at all is
  // tried again, with the same waits, as long as the next attempt starts
  // within this long of the first (a laptop just woken, its network not up).
  std::chrono::milliseconds connectPatience = std::chrono::seconds(30);
  // The patiences count only the time the process was awake (AwakeTime):
  // the client looks at the clock at least every 50 ms while it works or
  // waits, so a gap between two looks longer than this is time it did not
  // run (the system asleep, the process stopped), which no patience counts.
  std::chrono::milliseconds longestLook{10000};

  // The wait before retry number `retry` (0 for the first).
  std::chrono::milliseconds retryDelay(int retry) const;
};

// What one request did, for a log: reported once per perform(), whether the
// request succeeded or not.
struct RequestReport {
  std::string method;          // "GET" or "POST"
  std::string address;         // as requested, before any redirect
  std::int64_t rangeFrom = 0;  // the body was asked for from this byte on
  std::int64_t status = 0;     // of the last response; 0 when none came
  std::int64_t bytes = 0;      // body bytes received
  std::chrono::milliseconds duration{0};
  std::string failure;  // "" on success, else the text perform() throws
};

// A download that is tried again after a break, for a log.
struct RetryReport {
  int attempt = 0;                     // the attempt about to start: 2, 3, ...
  std::string reason;                  // the failure text of the attempt before
  std::chrono::milliseconds delay{0};  // the wait before the attempt
  std::int64_t resumeFrom = 0;         // bytes kept; 0 when it starts from the start
};

// The route a host's requests take, for a log: told once per host, and
// again should it change.
struct RouteReport {
  std::string host;
  std::string proxy;  // without credentials; "" for a direct connection
  std::string note;   // why, when it is not what the settings ask for
};

// Watches the client's traffic, for a log. Its calls come on the client's
// thread, after the fact; they must not throw (a failure is ignored) and
// cannot change what the client does.
class HttpObserver {
 public:
  virtual ~HttpObserver() = default;
  virtual void requestDone(const RequestReport& report) = 0;
  virtual void retrying(const RetryReport& report) = 0;
  virtual void routeChosen(const RouteReport&) {}
  // The process did not run for `gap` (the system slept, or it was
  // stopped): told once per gap, when the client next looks at the clock.
  virtual void slept(std::chrono::nanoseconds /*gap*/) {}
};

// The download figures of a progress report: bytes to download (0 while not
// known) and bytes downloaded.
struct DownloadFigures {
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
};

// Takes a response body piece by piece. A write may throw: the transfer is
// then stopped and perform() rethrows the failure.
class BodyWriter {
 public:
  virtual void write(const char* data, std::size_t length) = 0;
  // What the progress hook is shown, given the library's figures for this
  // request's answer: by default those figures. A writer whose body is only
  // a part of something larger (the rest of a file, asked for with a range)
  // shows the whole instead. Called before every call of the hook, during
  // perform() and during the pause() after it; a failure is the hook's.
  virtual DownloadFigures shown(const DownloadFigures& answer) { return answer; }

 protected:
  ~BodyWriter() = default;
};

// A transfer that the library ended with an error: "Request failed: " and the
// library's detail. code() tells a broken connection from a refused one.
class TransferFailure : public Failure {
 public:
  enum class Sent { kNothing, kPerhaps };
  TransferFailure(const std::string& text, CURLcode code, Sent sent = Sent::kPerhaps)
      : Failure(text), code_(code), sent_(sent) {}
  CURLcode code() const { return code_; }
  // kNothing when the connection to the first address could not be made at
  // all (the name not resolved, the connection refused or timed out, the TLS
  // handshake cut off): nothing of the request reached anyone, so sending it
  // again is safe whatever its method.
  Sent sent() const { return sent_; }

 private:
  CURLcode code_;
  Sent sent_;
};

// The installer's one connection to the outside world: a single libcurl easy
// handle that carries the launch service requests and the archive download.
// It knows HTTPS, not the launch service: what the service's requests carry
// (its address, its JSON headers) is theirs (service/json_exchange.h).
//
// A request is composed in this order: setCommonOptions, the address, the
// writer, the method, perform. Every step throws Failure whose
// text is the step's message, ": " and the library's detail. Only https is
// spoken, for the address and for every redirect (at most 30); certificates
// and host names are verified against the system's trust store.
//
// Thread: the one that makes its requests (asserted), which need not be the
// one that called init(); only wakeUp() may come from any thread.
//
// Every address, and every redirect to another host, goes by the route
// that the proxy source (setProxySource) chooses for it: directly, or
// through a proxy, which is then handed the host's name. The names that are
// resolved here (a proxy's, or the host's when no proxy is handed it) are
// resolved by the system on a thread that nobody waits for (resolveRoute)
// and handed to the library with the request, so that a quit during a
// resolution that does not answer ends the request at once: the library's
// own resolver would be waited for when its transfer ends. The resolution
// counts towards the connection's time-out. A name that a proxy would
// resolve is never resolved here. A redirect to another host is seen in its
// answer's headers (redirectTarget) and taken from there by a route of its
// own. A proxy is answered with the
// credentials its address holds (Basic, Digest and the others the library
// knows), or with the logged-in user's own where the route says so; one
// that still asks for them (407) fails the request at once with "The proxy
// host:port asks for a user name and password: give them in the system's
// proxy settings, then run Veltra Installer again" (or, when it was given
// some, "... does not accept the user name and password it was given:
// correct them ..."), a Failure that no caller tries again.
//
// Time-outs (TransferLimits): every connection must be made within 30 s; an
// answer collected as text must be complete within 60 s; a body written out
// may take as long as it needs but breaks when its data stops for 30 s. Each
// fails with the library's own text behind "Request failed: ".
//
// A log can watch every request and every retry through setObserver(): one
// RequestReport per perform() (method, address, range, status, bytes,
// duration, failure) and one RetryReport per retry (attempt, reason, wait,
// bytes kept). Nothing is logged unless an observer is set.
class HttpClient {
 public:
  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Releases the handle, then the library's global state. Never throws.
  ~HttpClient();

  // Sets up the library and the handle. Every request's user agent is then
  // the library's version, "/" and `product` ("Veltra/darwin-x64" gives
  // "7.88.1/Veltra/darwin-x64"). Throws "Failed to initialize curl: " +
  // detail, "Failed to initialize curl easy interface", "Failed to
  // initialize curl multi interface", "Failed to create wake-up pipe" or
  // "Failed to set buffer size: " + detail.
  void init(const std::string& product);
  // The address that relative addresses start from (no trailing separator).
  void setBaseAddress(std::string baseAddress) { baseAddress_ = std::move(baseAddress); }
  // An empty hook (nullptr) turns progress forwarding off.
  void setProgressHook(ProgressHook hook, void* userData);
  // May be called from any thread, once init() has returned. A perform()
  // that is waiting on the network calls the progress hook at once, with
  // the last figures it reported. (While nothing arrives, perform() calls it
  // every 50 ms anyway; the library alone would call it about once a second,
  // later still while a name is being resolved.) A hook that stops the
  // transfer then ends it right away. Without a running perform(), the next
  // one calls the hook when it starts waiting.
  void wakeUp();

  // Sets every transfer option again, with no header of the caller's, and
  // empties the error buffer.
  void setCommonOptions();
  // The base address + path + the escaped query.
  void setRelativeUrl(const std::string& path, const QueryParameters& parameters);
  // The address as it is given.
  void setAbsoluteUrl(const std::string& address);
  // The response body is appended to `body`, which must outlive perform().
  // The whole answer must then come within the text time-out.
  void useStringWriter(std::string& body);
  // The response body goes to `writer`, which must outlive perform() and
  // the pause() after it, and which says what the progress hook is shown
  // (BodyWriter::shown). The transfer has no overall time-out, only the
  // stall limit.
  void useBodyWriter(BodyWriter& writer);
  // A POST with an empty body.
  void usePost();
  void useGet();
  // Asks for the body from byte `from` on (a Range request); 0 asks for all
  // of it, as every request does unless this is called after the method.
  void useRange(std::int64_t from);
  // Sends one more header line ("Name: value") with the current request.
  void addHeader(const std::string& line);
  // Waits `delay` between two attempts of a request, as a transfer waits:
  // the progress hook is called with the last figures (as the request's
  // writer shows them) at least every 50 ms
  // and at once on wakeUp(). A hook that stops the transfer ends the wait with
  // its own failure, or with "Request failed: Callback aborted" when it stops
  // by its result.
  void pause(std::chrono::milliseconds delay);
  // Runs the transfer and returns the status of the last response. A failure
  // thrown by the progress hook or a writer is rethrown here unchanged;
  // otherwise a transfer failure throws TransferFailure, "Request failed: " +
  // detail, which tells whether anything was sent.
  std::int64_t perform();

  // While a body is being written or after perform(): the last response's
  // status, and the value of its header `name`, in any letter case, without
  // surrounding blanks ("" when it has none; the last one when it has
  // several). A redirect's headers are not the last response's.
  std::int64_t responseStatus() const;
  std::string responseHeader(const std::string& name) const;

  // The observer (nullptr for none) is told about every request and retry;
  // it must outlive its use.
  void setObserver(HttpObserver* observer) { observer_ = observer; }
  // Where the routes to every address come from (nullptr: every request
  // goes directly); it must outlive its use.
  void setProxySource(ProxySource* proxies) { proxies_ = proxies; }
  // Once `quit` is raised, whatever the client does or waits for (a
  // transfer, a name's resolution, a proxy's configuration, a pause)
  // ends at once with Cancellation::aborted(); a wake-up registered with it
  // cuts every wait short. It must outlive the client.
  void setCancellation(Cancellation& quit);
  // For the operations that try a request again: tells the observer.
  void reportRetry(const RetryReport& report);

  const TransferLimits& limits() const { return limits_; }
  // The time this process was awake, as of now (a look at the clock, which
  // tells the observer of a gap): what the patiences of the download and
  // the service's requests count.
  const AwakeTime& awakeTime();

  // For tests only; the installer never calls it. When `caFile` is not
  // empty, trusts the certificate authorities in that file instead of the
  // system's. Every other option stays what the installer uses.
  void trustForTesting(const std::string& caFile) { testCaFile_ = caFile; }
  // For tests only; the installer never calls it. Shorter time-outs, stall
  // limit, retry waits and patience, so that a test need not wait for the
  // real ones.
  void useLimitsForTesting(const TransferLimits& limits) {
    limits_ = limits;
    awake_ = AwakeTime(limits.longestLook);
  }

 private:
  struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
  };
  struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  // What the library hands back to the writers: the client, to keep a
  // failure, and the writer's target.
  struct WriteTarget {
    HttpClient* client = nullptr;
    std::string* body = nullptr;
    BodyWriter* writer = nullptr;
  };

  // Runs the transfer: takes the address's route, then runs the handle
  // (transferOnce); a redirect to another host is taken the same way, and
  // the transfer goes on from there. Returns the transfer's result.
  CURLcode transfer();
  // Chooses the route to `address` (the proxy source's), tells the library,
  // and resolves the names it needs resolved (resolveRoute).
  CURLcode takeRoute(const std::string& address);
  // Tells the observer the route, once per host and route.
  void reportRoute(const std::string& address);
  // Whether a route that takes time is still wanted: the progress hook has
  // not stopped it. For the proxy source.
  static bool stillWanted(void* client);
  // Where the response whose headers have just ended redirects to another
  // host: true, with the address in passes_.hopAddress.
  bool redirectsElsewhere();
  // Runs the transfer of the easy handle on the multi handle, so that
  // wakeUp() can interrupt its waits. Returns the transfer's result.
  CURLcode transferOnce();
  // Resolves the names the route to `address` needs (resolveRoute), while
  // the progress hook is called as during a transfer, hands the library
  // their addresses, and leaves the connection what is left of its
  // time-out. CURLE_OK when it did, or when there is no name to resolve;
  // else the failure, with its text in the error buffer.
  CURLcode resolveNames(const std::string& address);
  // Only https, for the address and every redirect.
  void limitToHttps();
  std::string buildQuery(const QueryParameters& parameters) const;
  std::string escape(const std::string& text) const;
  std::string failureText(CURLcode result, const char* message) const;
  // Whether the transfer that just failed with `result` sent anything.
  TransferFailure::Sent sentBy(CURLcode result) const;
  void check(CURLcode result, const char* message) const;
  void report(std::chrono::steady_clock::time_point started, const std::string& failure);
  void limitStalls();
  template <class Value>
  void setOption(CURLoption option, Value value, const char* message);

  template <class Write>
  static size_t deliver(void* target, size_t length, Write&& write);
  static size_t writeString(char* data, size_t size, size_t count, void* target);
  static size_t writeBody(char* data, size_t size, size_t count, void* target);
  static int forwardProgress(void* client, curl_off_t downloadTotal, curl_off_t downloaded,
                             curl_off_t uploadTotal, curl_off_t uploaded);
  static size_t keepHeader(char* data, size_t size, size_t count, void* client);
  static int startResolving(void* resolverState, void* reserved, void* client);

  ThreadChecker thread_;
  bool globalInitialized_ = false;
  // Declared before the easy handle, so that it is cleaned up after it.
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> handle_;
  // wakeUp() wakes it; every wait of the client (the transfer beside its
  // sockets, a pause, a name's resolution) waits on it too.
  std::optional<WakePipe> wake_;
  // The figures of the library's latest progress report in this perform().
  curl_off_t reported_[4] = {0, 0, 0, 0};
  std::string url_;
  // What follows the library's version in the user agent.
  std::string product_;
  std::string userAgent_;
  ProgressHook progressHook_ = nullptr;
  void* progressData_ = nullptr;
  std::unique_ptr<char[]> errorBuffer_;
  std::string baseAddress_;
  // The header list of the latest request; it must outlive that transfer.
  std::unique_ptr<curl_slist, HeaderListDeleter> headers_;
  // The header lines of the latest response, as they came ("Name: value").
  std::vector<std::string> responseHeaders_;
  WriteTarget writeTarget_;
  // A failure thrown inside a library callback, kept until perform() returns.
  std::exception_ptr callbackFailure_;
  std::string testCaFile_;
  TransferLimits limits_;
  AwakeTime awake_{limits_.longestLook};
  std::string method_ = "GET";
  std::string range_;
  std::int64_t rangeFrom_ = 0;
  // The addresses handed to the library for the current transfer.
  std::unique_ptr<curl_slist, HeaderListDeleter> resolved_;
  ProxySource* proxies_ = nullptr;
  Cancellation* quit_ = nullptr;
  std::optional<Cancellation::Waiter> quitWaiter_;
  // The routes told to the observer (host, proxy, note).
  std::set<std::string> routesReported_;
  // What the transfer under way knows of its passes: one pass per address
  // it goes to, the first one's and every other host's that a redirect
  // leads to.
  struct Passes {
    // Redirects followed in the earlier passes.
    long hops = 0;
    // The current pass: its address's "host:port" ("" for no https
    // address), its route, and whether choosing the route was stopped or
    // its names' resolution failed, before the handle ran.
    std::string host;
    ProxyRoute route;
    bool routeAborted = false;
    bool resolutionFailed = false;
    // A redirect to another host, which the transfer goes on from: seen in
    // its answer's headers, or followed already and about to be resolved
    // by the library.
    enum class Hop { kNone, kAnswered, kFollowed };
    Hop hop = Hop::kNone;
    std::string hopAddress;
  };
  Passes passes_;
  HttpObserver* observer_ = nullptr;
};

}  // namespace veltra
