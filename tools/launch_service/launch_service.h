#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

// How one endpoint misbehaves on purpose. Read from a JSON object:
//   "redirects": n       answer with n redirects (302) before the real answer
//   "redirectLoop": true redirect to the very same address, for ever
//   "redirectTo": "url"  redirect there ("{host}" becomes the Host header,
//                        "{port}" its port)
//   "status": n          answer with this status instead ...
//   "json": value        ... and this JSON body, or
//   "body": "text"       ... this body, of "contentType" (default text/html)
//   "delayMs": n         wait before answering
// for the version information only:
//   "sha256": value      answer this as "sha256" instead of the archive's
//                        digest (a wrong or malformed one); null leaves the
//                        member out
// and for the archive download only:
//   "chunked": true      send the archive without a length
//   "slowMs": n          send it in pieces of "chunkBytes" (default 4096),
//                        waiting n ms before each
//   "stall": true        send half of it, then nothing more
//   "cut": true          announce the whole length, send half, hang up
//   "cutAt": [f, ...]    on the n-th request of the archive, hang up once the
//                        fraction f (the n-th entry) of the whole archive has
//                        been sent, counted from its first byte whatever range
//                        was asked for: [0.5, 0.8] cuts the first request at
//                        50 %, the second at 80 %, and lets later ones finish
//                        (null in the list: that request finishes)
//   "stallAt": [f, ...]  likewise, but stop sending at f and keep the
//                        connection open (for at most two minutes)
//   "noRanges": true     no range support: no "Accept-Ranges: bytes", and a
//                        Range request gets the whole archive with 200
//   "rangeAnswer": "whole"    offer ranges, but answer a Range request with
//                        the whole archive and 200
//   "rangeAnswer": "earlier"  offer ranges, but answer "bytes=n-" with a 206
//                        from 1000 bytes before n (as a confused cache might)
//   "rangeAnswer": "otherTotal"  offer ranges, but answer "bytes=n-" with a
//                        206 of the rest whose Content-Range names a total
//                        one byte larger than the archive
//   "etag": "strong" (the default), "weak", "blank" or "none": the archive's
//                        ETag, a quoted digest of its bytes, W/ in front when
//                        weak; "blank" sends the header with only a blank
//   "lastModified": false  no Last-Modified header
//   "changeAfter": n     from request n + 1 on, a changed archive is served
//                        (every byte inverted), with its own validators
//   "ignoreIfRange": true  answer a Range request with the range, whatever
//                        its If-Range names (as a careless cache might)
// The archive is otherwise served with "Accept-Ranges: bytes", its ETag and
// Last-Modified, and a Range request ("bytes=n-") gets a 206 with the rest,
// unless it carries an If-Range that names neither the archive's strong
// ETag nor its Last-Modified: then the whole archive comes, with 200.
struct Fault {
  int redirects = 0;
  bool redirectLoop = false;
  std::string redirectTo;
  int status = 0;
  bool hasJson = false;
  nlohmann::json json;
  bool hasBody = false;
  std::string body;
  std::string contentType = "text/html";
  int delayMs = 0;
  bool chunked = false;
  int slowMs = 0;
  std::size_t chunkBytes = 4096;
  bool stall = false;
  bool cut = false;
  bool hasSha256 = false;
  nlohmann::json sha256;
  std::vector<double> cutAt;    // < 0: no cut on that request
  std::vector<double> stallAt;  // < 0: no stall on that request
  bool noRanges = false;
  std::string rangeAnswer;
  std::string etag = "strong";
  bool lastModified = true;
  int changeAfter = 0;  // 0: never
  bool ignoreIfRange = false;

  static Fault fromJson(const nlohmann::json& value);
};

// What the stand-in offers. Read from the configuration file:
//   "channel", "version", "executable"  the one release it knows
//   "archive"   the release zip (relative to the configuration's folder);
//               its SHA-256 goes with the version information as "sha256"
//   "url"       optional: the archive's address to answer instead of
//               https://<Host header>/releases/<archive's file name>
//   "messages"  any JSON value, answered as the "messages" member
//   "agents"    agent identifiers known from the start
//   "faults"    endpoint name -> fault; the names are "install",
//               "reinstall", "version-info", "messages" and "download"
struct ServiceConfiguration {
  std::string channel;
  std::string version;
  std::string executable;
  std::string archivePath;
  std::string url;
  nlohmann::json messages = nlohmann::json::array();
  std::set<std::string> agents;
  std::map<std::string, Fault> faults;

  // Throws std::runtime_error naming the file, or the JSON library's errors.
  static ServiceConfiguration load(const std::string& path);
};

// The stand-in for the launch service: the four requests under "/v1/launch/"
// and the release archive under "/releases/", each request logged as one
// JSON line (method, path, query, user agent, body length, the headers the
// installer sets, host, and "range" and "ifRange" when such headers came) to
// `log`.
class LaunchService {
 public:
  LaunchService(ServiceConfiguration configuration, std::FILE* log);
  void route(httplib::Server& server);

 private:
  void logRequest(const httplib::Request& request);
  // True when the fault of `endpoint` has answered the request.
  bool answerFault(const std::string& endpoint, const httplib::Request& request,
                   httplib::Response& response);
  void registerNew(const httplib::Request& request, httplib::Response& response);
  void registerAgain(const httplib::Request& request, httplib::Response& response);
  void versionInfo(const httplib::Request& request, httplib::Response& response);
  void launchMessages(const httplib::Request& request, httplib::Response& response);
  void download(const httplib::Request& request, httplib::Response& response,
                const std::string& name);

  ServiceConfiguration configuration_;
  std::string archive_;
  std::string archiveSha256_;
  std::string changedArchive_;  // archive_ with every byte inverted
  std::FILE* log_;
  std::mutex mutex_;  // guards the agents, the log and the count below
  int archiveRequests_ = 0;
};
