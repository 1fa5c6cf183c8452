#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

// Receives transfer progress: (user data, bytes to download, bytes downloaded,
// bytes to upload, bytes uploaded); a total is 0 while it is not known yet.
// 0 lets the transfer go on, anything else stops it. A hook may also throw:
// the failure is carried out of the transfer and rethrown by perform().
using ProgressHook = int (*)(void* userData, std::int64_t downloadTotal, std::int64_t downloaded,
                             std::int64_t uploadTotal, std::int64_t uploaded);

// Query parameters, sent in ascending byte order of their names.
using QueryParameters = std::map<std::string, std::string>;

// The launch service's base addresses, fixed when the installer is built.
extern const char* const productionBaseAddress;
extern const char* const stagingBaseAddress;

// The installer's one connection to the outside world: a single libcurl easy
// handle that carries the launch service requests and the archive download.
//
// A request is composed in this order: setCommonOptions, the address, the
// writer, the method, perform. Every step throws std::runtime_error whose
// text is the step's message, ": " and the library's detail. Only https is
// spoken, for the address and for every redirect (at most 30); certificates
// and host names are verified against the system's trust store.
class HttpClient {
 public:
  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Releases the handle, then the library's global state. Never throws.
  ~HttpClient();

  // Sets up the library and the handle; staging selects the staging service.
  // Throws "Failed to initialize curl: " + detail, or
  // "Failed to initialize curl easy interface".
  void init(bool staging);
  // An empty hook (nullptr) turns progress forwarding off.
  void setProgressHook(ProgressHook hook, void* userData);
  // "darwin-x64": the platform this installer installs for.
  std::string platform() const { return "darwin-x64"; }

  // Sets every transfer option again and empties the error buffer.
  void setCommonOptions();
  // The selected base address + path + the escaped query.
  void setRelativeUrl(const std::string& path, const QueryParameters& parameters);
  // The address as it is given.
  void setAbsoluteUrl(const std::string& address);
  // The response body is appended to `body`, which must outlive perform().
  void useStringWriter(std::string& body);
  // The response body is written to `stream`; its exception mask decides
  // whether a failed write ends the transfer.
  void useFileWriter(std::ostream& stream);
  // A POST with an empty body.
  void usePost();
  void useGet();
  // Runs the transfer and returns the status of the last response. A failure
  // thrown by the progress hook or a writer is rethrown here unchanged;
  // otherwise a transfer failure throws "Request failed: " + detail.
  std::int64_t perform();

  // Throws the service's message when `body` is an object whose "error" is an
  // object holding a "message" string; ignores every other shape.
  static void throwIfErrorBody(const nlohmann::json& body);

  // The address of the current request.
  const std::string& url() const { return url_; }

  // For tests only; the installer never calls it. Sends relative requests to
  // `baseAddress` instead of the built-in ones and, when `caFile` is not
  // empty, trusts the certificate authorities in that file instead of the
  // system's. Every other option stays what the installer uses.
  void useLocalServiceForTesting(const std::string& baseAddress, const std::string& caFile);

 private:
  struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  // What the library hands back to the writers: the client, to keep a
  // failure, and the writer's target.
  struct WriteTarget {
    HttpClient* client = nullptr;
    std::string* body = nullptr;
    std::ostream* stream = nullptr;
  };

  std::string buildQuery(const QueryParameters& parameters) const;
  std::string escape(const std::string& text) const;
  void check(CURLcode result, const char* message) const;
  template <class Value>
  void setOption(CURLoption option, Value value, const char* message);

  static size_t writeString(char* data, size_t size, size_t count, void* target);
  static size_t writeFile(char* data, size_t size, size_t count, void* target);
  static int forwardProgress(void* client, curl_off_t downloadTotal, curl_off_t downloaded,
                             curl_off_t uploadTotal, curl_off_t uploaded);

  bool globalInitialized_ = false;
  std::unique_ptr<CURL, EasyDeleter> handle_;
  std::string url_;
  std::string userAgent_;
  ProgressHook progressHook_ = nullptr;
  void* progressData_ = nullptr;
  std::unique_ptr<char[]> errorBuffer_;
  bool staging_ = false;
  // The header list of the latest request; it must outlive that transfer.
  std::unique_ptr<curl_slist, HeaderListDeleter> headers_;
  WriteTarget writeTarget_;
  // A failure thrown inside a library callback, kept until perform() returns.
  std::exception_ptr callbackFailure_;
  std::string testBaseAddress_;
  std::string testCaFile_;
};
