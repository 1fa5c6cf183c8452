#include "service/http_client.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/failure.h"
#include "base/text.h"
#include "service/response_headers.h"
#include "service/route_resolution.h"

namespace veltra {

namespace {

// Later versions of the library stop after this many redirects by default;
// 7.88 follows a loop for ever.
constexpr long kMaxRedirects = 30;

constexpr long kReceiveBufferSize = 256 * 1024;

// The longest wait on the network: when nothing arrives for this long, the
// progress hook is called anyway (the library itself calls it only about
// once a second then), and the clock looked at (AwakeTime); wakeUp() cuts
// it short.
constexpr std::chrono::milliseconds kLongestWait{50};

// Leaves the multi handle on every way out of a transfer, which also ends a
// transfer that is still running.
class AttachedTransfer {
 public:
  AttachedTransfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~AttachedTransfer() { curl_multi_remove_handle(multi_, easy_); }
  AttachedTransfer(const AttachedTransfer&) = delete;
  AttachedTransfer& operator=(const AttachedTransfer&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// Failures that mean the connection could not be made: nothing of the
// request was sent when they come before the first address answered.
bool failsToConnect(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::chrono::milliseconds TransferLimits::retryDelay(int retry) const {
  std::chrono::milliseconds delay = firstRetryDelay;
  for (int i = 0; i < retry && delay < longestRetryDelay; ++i) delay *= 2;
  return std::min(delay, longestRetryDelay);
}

HttpClient::~HttpClient() {
  handle_.reset();
  multi_.reset();
  if (globalInitialized_) curl_global_cleanup();
}

void HttpClient::init(const std::string& product) {
  product_ = product;
  const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
  if (result != CURLE_OK) {
    throw Failure(std::string("Failed to initialize curl: ") + curl_easy_strerror(result));
  }
  globalInitialized_ = true;
  handle_.reset(curl_easy_init());
  if (!handle_) throw Failure("Failed to initialize curl easy interface");
  multi_.reset(curl_multi_init());
  if (!multi_) throw Failure("Failed to initialize curl multi interface");
  wake_.emplace();
  errorBuffer_.reset(new char[CURL_ERROR_SIZE]);
  errorBuffer_[0] = '\0';
  // Larger pieces than the library's 16 KiB: a fast download then takes far
  // fewer writes, checksum updates and progress reports. Set once: the
  // library refuses a new size once its buffer exists.
  setOption(CURLOPT_BUFFERSIZE, kReceiveBufferSize, "Failed to set buffer size");
  // Set up here, used by whichever thread makes the requests.
  thread_.detach();
}

void HttpClient::setCancellation(Cancellation& quit) {
  quitWaiter_.reset();
  quit_ = &quit;
  quitWaiter_.emplace(quit, [this] { wakeUp(); });
}

void HttpClient::setProgressHook(ProgressHook hook, void* userData) {
  progressHook_ = hook;
  progressData_ = userData;
}

void HttpClient::wakeUp() {
  wake_->wake();
}

std::string HttpClient::failureText(CURLcode result, const char* message) const {
  const bool detailed = errorBuffer_ && errorBuffer_[0] != '\0';
  return std::string(message) + ": " + (detailed ? errorBuffer_.get() : curl_easy_strerror(result));
}

void HttpClient::check(CURLcode result, const char* message) const {
  if (result == CURLE_OK) return;
  throw Failure(failureText(result, message));
}

template <class Value>
void HttpClient::setOption(CURLoption option, Value value, const char* message) {
  check(curl_easy_setopt(handle_.get(), option, value), message);
}

void HttpClient::setCommonOptions() {
  VELTRA_ASSERT_ON_THREAD(thread_);
  errorBuffer_[0] = '\0';
  setOption(CURLOPT_ERRORBUFFER, errorBuffer_.get(), "Failed to set error buffer");

  // The previous request's headers are done with: its transfer is over.
  setOption(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr), "Failed to set headers");
  headers_.reset();

  userAgent_ = std::string(curl_version_info(CURLVERSION_NOW)->version) + "/" + product_;
  setOption(CURLOPT_USERAGENT, userAgent_.c_str(), "Failed to set user agent");
  setOption(CURLOPT_SSL_VERIFYPEER, 1L, "Failed to set peer verification");
  setOption(CURLOPT_SSL_VERIFYHOST, 1L, "Failed to set host verification");
  setOption(CURLOPT_NOPROGRESS, 0L, "Failed to enable progress function");
  setOption(CURLOPT_XFERINFOFUNCTION, &HttpClient::forwardProgress,
            "Failed to set progress function");
  setOption(CURLOPT_XFERINFODATA, static_cast<void*>(this), "Failed to set progress data");
  setOption(CURLOPT_TCP_KEEPALIVE, 1L, "Failed to enable tcp keepalive");
  setOption(CURLOPT_FOLLOWLOCATION, 1L, "Failed to enable follow location");
  setOption(CURLOPT_VERBOSE, 0L, "Failed to disable verbose output");
  setOption(CURLOPT_MAXREDIRS, kMaxRedirects, "Failed to set redirect limit");
  limitToHttps();
  responseHeaders_.clear();
  // A proxy's answers to CONNECT are not the response's.
  setOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "Failed to set header function");
  setOption(CURLOPT_HEADERFUNCTION, &HttpClient::keepHeader, "Failed to set header function");
  setOption(CURLOPT_HEADERDATA, static_cast<void*>(this), "Failed to set header data");
  setOption(CURLOPT_RESOLVER_START_FUNCTION, &HttpClient::startResolving,
            "Failed to set resolver start function");
  setOption(CURLOPT_RESOLVER_START_DATA, static_cast<void*>(this),
            "Failed to set resolver start data");
  // Every request bounds the wait for its connection; the writer chosen next
  // adds the bound that fits its body, and nothing of the previous request's
  // stays on the handle.
  setOption(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connectTimeout.count()),
            "Failed to set connect timeout");
  setOption(CURLOPT_TIMEOUT_MS, 0L, "Failed to set timeout");
  setOption(CURLOPT_LOW_SPEED_LIMIT, 0L, "Failed to set stall limit");
  setOption(CURLOPT_LOW_SPEED_TIME, 0L, "Failed to set stall limit");
  setOption(CURLOPT_RANGE, static_cast<const char*>(nullptr), "Failed to set range");
  rangeFrom_ = 0;
  if (!testCaFile_.empty()) {
    setOption(CURLOPT_CAINFO, testCaFile_.c_str(), "Failed to set certificate authority");
  }
}

// A plain-http hop would expose the agent identifier and let anyone on the
// path choose what is downloaded.
void HttpClient::limitToHttps() {
  const CURLcode named = curl_easy_setopt(handle_.get(), CURLOPT_PROTOCOLS_STR, "https");
  if (named != CURLE_UNKNOWN_OPTION) {
    check(named, "Failed to limit protocols to https");
    setOption(CURLOPT_REDIR_PROTOCOLS_STR, "https", "Failed to limit redirect protocols to https");
    return;
  }
  // A library older than 7.85 (the system's on macOS 11 to 13.2) knows only
  // the bit masks, which newer ones keep but mark as deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  setOption(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS),
            "Failed to limit protocols to https");
  setOption(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS),
            "Failed to limit redirect protocols to https");
#pragma GCC diagnostic pop
}

void HttpClient::setRelativeUrl(const std::string& path, const QueryParameters& parameters) {
  url_ = baseAddress_ + path + buildQuery(parameters);
  setOption(CURLOPT_URL, url_.c_str(), "Failed to set relative url");
}

void HttpClient::setAbsoluteUrl(const std::string& address) {
  url_ = address;
  setOption(CURLOPT_URL, url_.c_str(), "Failed to set absolute url");
}

std::string HttpClient::buildQuery(const QueryParameters& parameters) const {
  std::string query;
  for (const auto& [name, value] : parameters) {
    query += query.empty() ? "?" : "&";
    query += escape(name) + "=" + escape(value);
  }
  return query;
}

std::string HttpClient::escape(const std::string& text) const {
  char* escaped = curl_easy_escape(handle_.get(), text.c_str(), 0);
  if (!escaped) throw Failure("Failed to escape query text");
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

void HttpClient::useStringWriter(std::string& body) {
  writeTarget_ = WriteTarget{this, &body, nullptr};
  setOption(CURLOPT_WRITEFUNCTION, &HttpClient::writeString,
            "Failed to set string writer function");
  setOption(CURLOPT_WRITEDATA, static_cast<void*>(&writeTarget_),
            "Failed to set string writer data");
  // An answer kept in memory is a short one: it must come whole in time.
  setOption(CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.textTimeout.count()),
            "Failed to set timeout");
}

// A body written out may be large and slow, so it has no overall time limit;
// it only has to keep moving: at least one byte a second, averaged by the
// library, for the stall time.
void HttpClient::limitStalls() {
  setOption(CURLOPT_LOW_SPEED_LIMIT, 1L, "Failed to set stall limit");
  setOption(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stallTime.count()),
            "Failed to set stall limit");
}

void HttpClient::useBodyWriter(BodyWriter& writer) {
  writeTarget_ = WriteTarget{this, nullptr, &writer};
  setOption(CURLOPT_WRITEFUNCTION, &HttpClient::writeBody, "Failed to set body writer function");
  setOption(CURLOPT_WRITEDATA, static_cast<void*>(&writeTarget_), "Failed to set body writer data");
  limitStalls();
}

void HttpClient::usePost() {
  method_ = "POST";
  setOption(CURLOPT_CUSTOMREQUEST, "POST", "Failed to set custom request to POST");
  setOption(CURLOPT_POST, 1L, "Failed to enable POST");
  setOption(CURLOPT_POSTFIELDS, "", "Failed to set empty POST fields");
  setOption(CURLOPT_POSTFIELDSIZE, -1L, "Failed to set POST field size");
}

void HttpClient::useGet() {
  method_ = "GET";
  setOption(CURLOPT_CUSTOMREQUEST, "GET", "Failed to set custom request to GET");
  setOption(CURLOPT_POST, 0L, "Failed to disable POST");
}

void HttpClient::useRange(std::int64_t from) {
  range_ = from > 0 ? std::to_string(from) + "-" : std::string();
  setOption(CURLOPT_RANGE, range_.empty() ? nullptr : range_.c_str(), "Failed to set range");
  rangeFrom_ = from > 0 ? from : 0;
}

void HttpClient::addHeader(const std::string& line) {
  curl_slist* extended = curl_slist_append(headers_.get(), line.c_str());
  if (!extended) check(CURLE_OUT_OF_MEMORY, "Failed to set headers");
  // The library appends in place: the list's head changes only when it
  // was empty.
  static_cast<void>(headers_.release());
  headers_.reset(extended);
  setOption(CURLOPT_HTTPHEADER, headers_.get(), "Failed to set headers");
}

std::int64_t HttpClient::perform() {
  VELTRA_ASSERT_ON_THREAD(thread_);
  awakeTime();
  callbackFailure_ = nullptr;
  const auto started = std::chrono::steady_clock::now();
  const CURLcode result = transfer();
  // A failure from the hook or a writer explains the stop better than the
  // library's "callback aborted", and callers expect it unchanged.
  if (callbackFailure_) {
    std::exception_ptr failure = callbackFailure_;
    callbackFailure_ = nullptr;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& thrown) {
      report(started, thrown.what());
    } catch (...) {
      report(started, "unknown failure");
    }
    std::rethrow_exception(failure);
  }
  if (result != CURLE_OK) {
    // A proxy that will not let the request through without credentials:
    // waiting will not change its mind.
    long proxyStatus = 0;
    if (!passes_.route.direct() &&
        curl_easy_getinfo(handle_.get(), CURLINFO_HTTP_CONNECTCODE, &proxyStatus) == CURLE_OK &&
        proxyStatus == 407) {
      const std::string proxy = passes_.route.host + ":" + std::to_string(passes_.route.port);
      const std::string text =
          passes_.route.hasCredentials
              ? "The proxy " + proxy +
                    " does not accept the user name and password it was given: correct them in "
                    "the system's proxy settings, then run Veltra Installer again"
              : "The proxy " + proxy +
                    " asks for a user name and password: give them in the system's proxy "
                    "settings, then run Veltra Installer again";
      report(started, text);
      throw Failure(text);
    }
    const std::string text = failureText(result, "Request failed");
    report(started, text);
    throw TransferFailure(text, result, sentBy(result));
  }
  report(started, "");
  long status = 0;
  check(curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status),
        "Failed to get http code");
  return status;
}

TransferFailure::Sent HttpClient::sentBy(CURLcode result) const {
  // A redirect was followed: an earlier address answered.
  if (passes_.hops > 0) return TransferFailure::Sent::kPerhaps;
  // The host could not be resolved: the handle never ran.
  if (passes_.resolutionFailed) {
    return failsToConnect(result) ? TransferFailure::Sent::kNothing
                                  : TransferFailure::Sent::kPerhaps;
  }
  // A transfer that never reached the moment of sending (the pre-transfer
  // time stays 0) on its first address sent nothing; a redirect means an
  // earlier address answered, so the request was seen there.
  curl_off_t pretransfer = 0;
  long redirects = 0;
  if (!failsToConnect(result) ||
      curl_easy_getinfo(handle_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK ||
      curl_easy_getinfo(handle_.get(), CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK ||
      pretransfer != 0 || redirects != 0) {
    return TransferFailure::Sent::kPerhaps;
  }
  return TransferFailure::Sent::kNothing;
}

void HttpClient::pause(std::chrono::milliseconds delay) {
  VELTRA_ASSERT_ON_THREAD(thread_);
  callbackFailure_ = nullptr;
  const auto until = std::chrono::steady_clock::now() + delay;
  for (;;) {
    if (forwardProgress(this, reported_[0], reported_[1], reported_[2], reported_[3]) != 0) {
      if (callbackFailure_) {
        std::exception_ptr failure = callbackFailure_;
        callbackFailure_ = nullptr;
        std::rethrow_exception(failure);
      }
      // The library's own text when a hook stops a transfer by its result.
      throw Failure("Request failed: Callback aborted");
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    wake_->wait(std::min(left + std::chrono::milliseconds(1), kLongestWait));
  }
}

std::int64_t HttpClient::responseStatus() const {
  long status = 0;
  if (curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

std::string HttpClient::responseHeader(const std::string& name) const {
  return headerValue(responseHeaders_, name);
}

CURLcode HttpClient::transfer() {
  std::fill(std::begin(reported_), std::end(reported_), 0);
  passes_.hops = 0;
  std::string address = url_;
  for (;;) {
    passes_.hop = Passes::Hop::kNone;
    const CURLcode routed = takeRoute(address);
    if (routed != CURLE_OK) return routed;
    const CURLcode result = transferOnce();
    if (passes_.hop == Passes::Hop::kNone) return result;
    // A redirect to another host: its route is chosen, and its names
    // resolved, afresh, and it is followed from there with the redirects
    // that are left.
    long redirects = 0;
    if (curl_easy_getinfo(handle_.get(), CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK) {
      return result;
    }
    // A redirect seen in its answer's headers was not followed yet.
    passes_.hops += redirects + (passes_.hop == Passes::Hop::kAnswered ? 1 : 0);
    errorBuffer_[0] = '\0';
    if (curl_easy_setopt(handle_.get(), CURLOPT_URL, passes_.hopAddress.c_str()) != CURLE_OK ||
        curl_easy_setopt(handle_.get(), CURLOPT_MAXREDIRS,
                         std::max(0L, kMaxRedirects - passes_.hops)) != CURLE_OK) {
      return result;
    }
    address = passes_.hopAddress;
  }
}

CURLcode HttpClient::takeRoute(const std::string& address) {
  passes_.route = ProxyRoute();
  if (proxies_ != nullptr) {
    passes_.routeAborted = false;
    passes_.route = proxies_->routeFor(address, &HttpClient::stillWanted, this);
    if (passes_.routeAborted) {
      std::snprintf(errorBuffer_.get(), CURL_ERROR_SIZE, "%s", "Callback aborted");
      passes_.resolutionFailed = true;
      return CURLE_ABORTED_BY_CALLBACK;
    }
  }
  reportRoute(address);
  // The route is the client's choice, for every setting: libcurl is told
  // it outright, and neither reads the environment nor excepts a host.
  const bool proxied = !passes_.route.direct();
  const char* credentials =
      proxied && !passes_.route.hasCredentials && passes_.route.ownCredentials ? ":" : nullptr;
  if (curl_easy_setopt(handle_.get(), CURLOPT_PROXY, passes_.route.proxy.c_str()) != CURLE_OK ||
      curl_easy_setopt(handle_.get(), CURLOPT_NOPROXY, "") != CURLE_OK ||
      curl_easy_setopt(handle_.get(), CURLOPT_PROXYAUTH,
                       static_cast<unsigned long>(proxied ? CURLAUTH_ANY : CURLAUTH_BASIC)) !=
          CURLE_OK ||
      curl_easy_setopt(handle_.get(), CURLOPT_PROXYUSERPWD, credentials) != CURLE_OK) {
    std::snprintf(errorBuffer_.get(), CURL_ERROR_SIZE, "%s", "Failed to set the proxy");
    return CURLE_FAILED_INIT;
  }
  return resolveNames(address);
}

void HttpClient::reportRoute(const std::string& address) {
  if (!observer_) return;
  try {
    const std::optional<NamedHost> named = httpsHostOf(address);
    RouteReport report;
    report.host = named ? named->host : address;
    report.proxy = passes_.route.shown;
    report.note = passes_.route.note;
    if (!routesReported_.insert(report.host + "\n" + report.proxy + "\n" + report.note).second) {
      return;
    }
    observer_->routeChosen(report);
  } catch (...) {
    // Not fatal: a log that cannot keep up must not change the installation.
  }
}

bool HttpClient::stillWanted(void* client) {
  auto* self = static_cast<HttpClient*>(client);
  if (self->passes_.routeAborted) return false;
  if (forwardProgress(self, self->reported_[0], self->reported_[1], self->reported_[2],
                      self->reported_[3]) != 0) {
    self->passes_.routeAborted = true;
  }
  return !self->passes_.routeAborted;
}

CURLcode HttpClient::resolveNames(const std::string& address) {
  passes_.resolutionFailed = false;
  const std::optional<NamedHost> target = httpsHostOf(address);
  // Should the library be asked to resolve this host after all (a
  // resolution that could not be started here), it may.
  passes_.host = target ? target->key : "";
  const auto started = std::chrono::steady_clock::now();
  const RouteResolution resolution = resolveRoute(passes_.route, address, limits_.connectTimeout,
                                                  *wake_, &HttpClient::stillWanted, this);
  if (resolution.result != CURLE_OK) {
    std::snprintf(errorBuffer_.get(), CURL_ERROR_SIZE, "%s", resolution.failure.c_str());
    passes_.resolutionFailed = true;
    return resolution.result;
  }
  // What was handed over for the previous pass stays until the new list is
  // set: the library holds on to the list until then.
  std::unique_ptr<curl_slist, HeaderListDeleter> list;
  for (const std::string& line : resolution.lines) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) {
      std::snprintf(errorBuffer_.get(), CURL_ERROR_SIZE, "%s",
                    curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      passes_.resolutionFailed = true;
      return CURLE_OUT_OF_MEMORY;
    }
    static_cast<void>(list.release());
    list.reset(extended);
  }
  const CURLcode set = curl_easy_setopt(handle_.get(), CURLOPT_RESOLVE, list.get());
  resolved_ = std::move(list);
  if (set != CURLE_OK) return set;
  // The names' resolution counts towards the connection's time-out.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const long left =
      static_cast<long>(std::max<long long>(1, (limits_.connectTimeout - spent).count()));
  return curl_easy_setopt(handle_.get(), CURLOPT_CONNECTTIMEOUT_MS, left);
}

CURLcode HttpClient::transferOnce() {
  // The library's own text for a multi-interface failure, like its other
  // failures.
  const auto fail = [this](CURLMcode code, CURLcode result) {
    std::snprintf(errorBuffer_.get(), CURL_ERROR_SIZE, "%s", curl_multi_strerror(code));
    return result;
  };
  CURLM* multi = multi_.get();
  const CURLMcode added = curl_multi_add_handle(multi, handle_.get());
  if (added != CURLM_OK) return fail(added, CURLE_FAILED_INIT);
  const AttachedTransfer attached(multi, handle_.get());

  for (;;) {
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi, &running);
    if (performed != CURLM_OK) return fail(performed, CURLE_FAILED_INIT);
    if (running == 0) break;
    // The wake-up pipe is always there to wait on, so the wait lasts even
    // while the library has no socket of its own (a name being resolved).
    curl_waitfd wake{};
    wake.fd = wake_->descriptor();
    wake.events = CURL_WAIT_POLLIN;
    int active = 0;
    const CURLMcode polled =
        curl_multi_wait(multi, &wake, 1, static_cast<int>(kLongestWait.count()), &active);
    if (polled != CURLM_OK) return fail(polled, CURLE_FAILED_INIT);
    const bool woken = wake_->drain();
    if ((woken || active == 0) &&
        forwardProgress(this, reported_[0], reported_[1], reported_[2], reported_[3]) != 0) {
      // Stopped between two of the library's reports: the outcome it gives
      // when one of its own calls asks to stop.
      std::snprintf(errorBuffer_.get(), CURL_ERROR_SIZE, "%s", "Callback aborted");
      return CURLE_ABORTED_BY_CALLBACK;
    }
  }

  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return fail(CURLM_INTERNAL_ERROR, CURLE_FAILED_INIT);
}

void HttpClient::report(std::chrono::steady_clock::time_point started, const std::string& failure) {
  if (!observer_) return;
  RequestReport request;
  request.method = method_;
  request.address = url_;
  request.rangeFrom = rangeFrom_;
  // A request whose host could not be resolved got no answer; the handle
  // still holds the previous request's figures.
  const bool answered = !(passes_.resolutionFailed && passes_.hops == 0);
  request.status = answered ? responseStatus() : 0;
  curl_off_t bytes = 0;
  if (answered && curl_easy_getinfo(handle_.get(), CURLINFO_SIZE_DOWNLOAD_T, &bytes) == CURLE_OK) {
    request.bytes = bytes;
  }
  request.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  request.failure = failure;
  try {
    observer_->requestDone(request);
  } catch (...) {
    // Not fatal: a log that cannot keep up must not change the installation.
  }
}

void HttpClient::reportRetry(const RetryReport& report) {
  if (!observer_) return;
  try {
    observer_->retrying(report);
  } catch (...) {
    // Not fatal: as for requests.
  }
}

// The callbacks below run inside the library: nothing may unwind through its
// frames, so a failure is kept for perform() and the transfer is stopped.

// Hands a piece to `write`; a failure is kept for perform(), and a result
// other than the piece's length stops the transfer.
template <class Write>
size_t HttpClient::deliver(void* target, size_t length, Write&& write) {
  auto* to = static_cast<WriteTarget*>(target);
  try {
    write(*to);
    return length;
  } catch (...) {
    to->client->callbackFailure_ = std::current_exception();
    return length == 0 ? 1 : 0;
  }
}

size_t HttpClient::writeString(char* data, size_t size, size_t count, void* target) {
  const size_t length = size * count;
  return deliver(target, length, [&](WriteTarget& to) { to.body->append(data, length); });
}

size_t HttpClient::writeBody(char* data, size_t size, size_t count, void* target) {
  const size_t length = size * count;
  return deliver(target, length, [&](WriteTarget& to) { to.writer->write(data, length); });
}

// Every header line of every response comes here; a status line starts a
// new response (after a redirect, say), whose headers replace the last.
// Where they end, a redirect to another host stops the transfer, which then
// goes on from there by a route of its own (transfer).
size_t HttpClient::keepHeader(char* data, size_t size, size_t count, void* client) {
  auto* self = static_cast<HttpClient*>(client);
  const size_t length = size * count;
  try {
    std::string line(data, length);
    if (line.compare(0, 5, "HTTP/") == 0) self->responseHeaders_.clear();
    const bool ended = line == "\r\n" || line == "\n";
    self->responseHeaders_.push_back(std::move(line));
    if (ended && self->redirectsElsewhere()) return 0;
    return length;
  } catch (...) {
    self->callbackFailure_ = std::current_exception();
    return length == 0 ? 1 : 0;
  }
}

bool HttpClient::redirectsElsewhere() {
  // A redirect that the library follows, within the limit, to an https
  // address (any other the library refuses itself) of another host.
  long redirects = 0;
  char* requested = nullptr;
  if (curl_easy_getinfo(handle_.get(), CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK ||
      passes_.hops + redirects >= kMaxRedirects ||
      curl_easy_getinfo(handle_.get(), CURLINFO_EFFECTIVE_URL, &requested) != CURLE_OK ||
      requested == nullptr) {
    return false;
  }
  const std::optional<std::string> target = redirectTarget(responseHeaders_, requested);
  if (!target) return false;
  const std::optional<NamedHost> named = httpsHostOf(*target);
  if (!named || named->key == passes_.host) return false;
  passes_.hopAddress = *target;
  passes_.hop = Passes::Hop::kAnswered;
  return true;
}

// The library is about to resolve a host that was not handed to it: a
// redirect's that the headers did not show, which is then taken as any
// other (transfer), or, letting it go ahead, one that cannot be (an IP
// address, a resolution that could not be started).
int HttpClient::startResolving(void*, void*, void* client) {
  auto* self = static_cast<HttpClient*>(client);
  char* effective = nullptr;
  if (curl_easy_getinfo(self->handle_.get(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK) {
    return 0;
  }
  try {
    const std::optional<NamedHost> named = httpsHostOf(effective != nullptr ? effective : "");
    if (!named || named->numeric || named->key == self->passes_.host) return 0;
    self->passes_.hopAddress = effective;
    self->passes_.hop = Passes::Hop::kFollowed;
    return 1;
  } catch (...) {
    return 0;
  }
}

const AwakeTime& HttpClient::awakeTime() {
  const std::chrono::nanoseconds gap = awake_.look(awakeClockNow());
  if (gap.count() > 0 && observer_) {
    try {
      observer_->slept(gap);
    } catch (...) {
      // Not fatal: as for requests.
    }
  }
  return awake_;
}

int HttpClient::forwardProgress(void* client, curl_off_t downloadTotal, curl_off_t downloaded,
                                curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* self = static_cast<HttpClient*>(client);
  // Every wait of the client comes here at least every 50 ms, and at once
  // when the quit wakes it.
  self->awakeTime();
  if (self->quit_ != nullptr && self->quit_->cancelled()) {
    self->callbackFailure_ = std::make_exception_ptr(Cancellation::aborted());
    return 1;
  }
  self->reported_[0] = downloadTotal;
  self->reported_[1] = downloaded;
  self->reported_[2] = uploadTotal;
  self->reported_[3] = uploaded;
  if (!self->progressHook_) return 0;
  try {
    DownloadFigures figures{downloadTotal, downloaded};
    // Only the writer knows what its body is a part of.
    if (self->writeTarget_.writer) figures = self->writeTarget_.writer->shown(figures);
    return self->progressHook_(self->progressData_, figures.total, figures.downloaded, uploadTotal,
                               uploaded);
  } catch (...) {
    self->callbackFailure_ = std::current_exception();
    return 1;
  }
}

}  // namespace veltra
