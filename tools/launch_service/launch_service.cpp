/*
 * Plays a small launch service over HTTP whose answers can be made to go wrong by configuration.
 * ServiceConfiguration::load reads the JSON file, the LaunchService constructor loads and hashes
 * the archive, and route ties the handlers to a server. Each handler logs its request, then lets
 * answerFault reply in its place, and gives the regular answer only when that returns false.
 * Faults in the archive transfer itself are played out in download, partly by a callback that runs
 * after the handler has returned. Handlers may run on several threads, so the agents, the log and
 * the archive request count are used under one mutex, while the archive bytes stay unchanged after
 * construction.
 */
#include "tools/launch_service/launch_service.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* kPlatform = "darwin-x64";
constexpr const char* kNotFoundPage =
    "<html><head><title>404 Not Found</title></head>"
    "<body><h1>Not Found</h1></body></html>\n";
// A stalled download keeps its connection this long at most, so the
// stand-in's threads come back even when nobody hangs up.
constexpr auto kStallLimit = std::chrono::seconds(120);

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The text after the last slash, or the whole path when there is none. versionInfo builds the
// archive's address from it and download compares against it, so both agree on the name.
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A bare file name gives ".", and "/service.json" gives an empty string, to which load adds the
// slash again, so the result is still a path under the root.
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The request target as it came over the wire, split at the first '?'.
std::string rawPath(const httplib::Request& request) {
  // Without a '?', find returns npos and substr then takes the whole target.
  return request.target.substr(0, request.target.find('?'));
}

std::string rawQuery(const httplib::Request& request) {
  // Later question marks stay in the query: "/a?x=1?y" gives "x=1?y".
  const auto mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // expanded again. The pattern must not be empty, or the loop would never end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void answerJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void answerError(httplib::Response& response, int status, const std::string& message) {
  answerJson(response, status, {{"error", {{"message", message}}}});
}

std::string sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot compute the archive's SHA-256");
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x3f becomes "3f" and the 32-byte digest 64 lower-case digits.
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0f];
  }
  return text;
}

// A list of fractions, one per request; null (or anything not a number)
// becomes -1, "nothing on that request".
std::vector<double> fractionsOf(const nlohmann::json& value, const char* name) {
  std::vector<double> fractions;
  if (!value.contains(name)) return fractions;
  for (const auto& entry : value[name]) {
    // The placeholder keeps later entries at their own request number: [null, 0.8] leaves the
    // first request alone and applies 0.8 to the second.
    fractions.push_back(entry.is_number() ? entry.get<double>() : -1.0);
  }
  return fractions;
}

// The generator is shared by all calls and has no lock of its own, so the caller must hold the
// service's mutex, as registerNew does.
std::string newAgentId() {
  static std::mt19937_64 generator{std::random_device{}()};
  std::ostringstream id;
  id << "agent-" << std::hex << generator();
  return id.str();
}

// Refuses a request for another platform; true when it did.
bool refusePlatform(const httplib::Request& request, httplib::Response& response) {
  // A request without the parameter yields an empty string here and is refused too.
  if (request.get_param_value("platform") == kPlatform) return false;
  answerError(response, 400, "Unsupported platform");
  return true;
}

}  // namespace

// Absent members take the defaults given here, which match the struct's own initialisers. A member
// of the wrong JSON type makes the library throw, so a mistyped fault stops the loading.
Fault Fault::fromJson(const nlohmann::json& value) {
  Fault fault;
  fault.redirects = value.value("redirects", 0);
  fault.redirectLoop = value.value("redirectLoop", false);
  fault.redirectTo = value.value("redirectTo", "");
  fault.status = value.value("status", 0);
  // Presence is kept apart from the value, because null is itself a valid JSON body to answer
  // with.
  fault.hasJson = value.contains("json");
  if (fault.hasJson) fault.json = value["json"];
  fault.hasBody = value.contains("body");
  fault.body = value.value("body", "");
  fault.contentType = value.value("contentType", "text/html");
  fault.delayMs = value.value("delayMs", 0);
  fault.chunked = value.value("chunked", false);
  fault.slowMs = value.value("slowMs", 0);
  // At least 1, since send advances by this amount: with 0 a piece would be empty and the transfer
  // would never move on.
  fault.chunkBytes = std::max<std::size_t>(1, value.value("chunkBytes", std::size_t{4096}));
  fault.stall = value.value("stall", false);
  fault.cut = value.value("cut", false);
  // As with "json", null has a meaning of its own here: versionInfo then leaves the digest out,
  // whereas an absent member gives the archive's real one.
  fault.hasSha256 = value.contains("sha256");
  if (fault.hasSha256) fault.sha256 = value["sha256"];
  fault.cutAt = fractionsOf(value, "cutAt");
  fault.stallAt = fractionsOf(value, "stallAt");
  fault.noRanges = value.value("noRanges", false);
  fault.rangeAnswer = value.value("rangeAnswer", "");
  fault.etag = value.value("etag", "strong");
  fault.lastModified = value.value("lastModified", true);
  fault.changeAfter = value.value("changeAfter", 0);
  fault.ignoreIfRange = value.value("ignoreIfRange", false);
  return fault;
}

ServiceConfiguration ServiceConfiguration::load(const std::string& path) {
  const nlohmann::json value = nlohmann::json::parse(readWholeFile(path));
  ServiceConfiguration configuration;
  // These three are required: at() throws when one is missing, while the members read further down
  // are optional.
  configuration.channel = value.at("channel").get<std::string>();
  configuration.version = value.at("version").get<std::string>();
  configuration.executable = value.at("executable").get<std::string>();
  if (value.contains("archive")) {
    configuration.archivePath = value["archive"].get<std::string>();
    // Relative to the configuration file, not the working directory: "release.zip" in
    // "conf/service.json" becomes "conf/release.zip".
    if (!configuration.archivePath.empty() && configuration.archivePath[0] != '/') {
      configuration.archivePath = folderOf(path) + "/" + configuration.archivePath;
    }
  }
  configuration.url = value.value("url", "");
  if (value.contains("messages")) configuration.messages = value["messages"];
  if (value.contains("agents")) {
    for (const auto& agent : value["agents"]) configuration.agents.insert(agent.get<std::string>());
  }
  if (value.contains("faults")) {
    for (const auto& [endpoint, fault] : value["faults"].items()) {
      configuration.faults[endpoint] = Fault::fromJson(fault);
    }
  }
  return configuration;
}

// Reads the whole archive into memory, so an unreadable file throws here and not during a
// download. Without an archive the digest stays empty, and versionInfo then sends none unless a
// fault supplies one.
LaunchService::LaunchService(ServiceConfiguration configuration, std::FILE* log)
    : configuration_(std::move(configuration)), log_(log) {
  if (!configuration_.archivePath.empty()) {
    archive_ = readWholeFile(configuration_.archivePath);
    archiveSha256_ = sha256Of(archive_);
    changedArchive_ = archive_;
    // Inverting keeps the size but alters each byte (0x50 becomes 0xAF), so a client that joins
    // parts of both archives gets the right length with the wrong content.
    for (char& byte : changedArchive_) byte = static_cast<char>(~byte);
  }
}

// The handlers capture this object by pointer, so it must outlive the server's use of them.
void LaunchService::route(httplib::Server& server) {
  using httplib::Request;
  using httplib::Response;
  server.Post("/v1/launch/install", [this](const Request& q, Response& r) { registerNew(q, r); });
  server.Post("/v1/launch/reinstall",
              [this](const Request& q, Response& r) { registerAgain(q, r); });
  server.Get("/v1/launch/version-info",
             [this](const Request& q, Response& r) { versionInfo(q, r); });
  server.Get("/v1/launch/messages",
             [this](const Request& q, Response& r) { launchMessages(q, r); });
  // The pattern takes a single path segment; a deeper path under "/releases/" falls through to the
  // catch-all.
  server.Get("/releases/([^/]+)",
             [this](const Request& q, Response& r) { download(q, r, q.matches[1]); });
  // Everything else is logged too, and answered the way the service answers.
  const auto unknown = [this](const Request& request, Response& response) {
    logRequest(request);
    if (request.path.rfind("/v1/", 0) == 0) {
      answerError(response, 404, "No such request");
    } else {
      response.status = 404;
      response.set_content(kNotFoundPage, "text/html");
    }
  };
  // These must be registered last: the library takes the first pattern that matches, and this one
  // matches any path.
  server.Get(".*", unknown);
  server.Post(".*", unknown);
}

// Handlers call this before they do anything else, so a request is on record even if its answer is
// delayed, cut or stalled. The ordered JSON type keeps the members in the sequence written here.
void LaunchService::logRequest(const httplib::Request& request) {
  nlohmann::ordered_json line = {
      {"method", request.method},
      {"path", rawPath(request)},
      {"query", rawQuery(request)},
      {"userAgent", request.get_header_value("User-Agent")},
      {"bodyLength", request.body.size()},
      {"accept", request.get_header_value("Accept")},
      {"contentType", request.get_header_value("Content-Type")},
      {"charset", request.get_header_value("charset")},
      {"host", request.get_header_value("Host")},
  };
  // Only when there is one, so that every other line reads as it always has.
  if (request.has_header("Range")) line["range"] = request.get_header_value("Range");
  if (request.has_header("If-Range")) line["ifRange"] = request.get_header_value("If-Range");
  // The mutex is not recursive, so callers must not already hold it.
  const std::lock_guard<std::mutex> lock(mutex_);
  // Header values may hold bytes that are not valid UTF-8; the replace handler substitutes them
  // where dump would otherwise throw.
  std::fprintf(log_, "%s\n",
               line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  std::fflush(log_);
}

// The checks run in a fixed order and the first that applies wins: endless redirect, redirect to
// an address, counted redirects, JSON body, text body, bare status. The delay comes before them
// all and does not count as an answer, so a fault with only a delay, or only download settings,
// returns false and the regular answer follows.
bool LaunchService::answerFault(const std::string& endpoint, const httplib::Request& request,
                                httplib::Response& response) {
  const auto found = configuration_.faults.find(endpoint);
  if (found == configuration_.faults.end()) return false;
  const Fault& fault = found->second;
  if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));

  const std::string origin = "https://" + request.get_header_value("Host");
  if (fault.redirectLoop) {
    response.set_redirect(origin + request.target, 302);
    return true;
  }
  if (!fault.redirectTo.empty()) {
    const std::string host = request.get_header_value("Host");
    const auto colon = host.rfind(':');
    // "localhost:8443" gives 8443; a Host header without a port means the HTTPS default.
    const std::string port = colon == std::string::npos ? "443" : host.substr(colon + 1);
    response.set_redirect(replaceAll(replaceAll(fault.redirectTo, "{host}", host), "{port}", port),
                          302);
    return true;
  }
  if (fault.redirects > 0) {
    // The hop count travels in the query, so each hop is a new address.
    const int hop = request.has_param("hop") ? std::stoi(request.get_param_value("hop")) : 0;
    // With "redirects" at 2, a request without a hop goes to hop=1, that one to hop=2, and there 2
    // < 2 fails, so the checks below or the regular answer take over.
    if (hop < fault.redirects) {
      std::string query;
      std::istringstream parts(rawQuery(request));
      for (std::string part; std::getline(parts, part, '&');) {
        // The old hop is dropped before the new one is added, so the query does not grow with each
        // redirect. The other parts are copied in their raw form and keep their percent-encoding.
        if (!part.empty() && part.rfind("hop=", 0) != 0) query += part + "&";
      }
      query += "hop=" + std::to_string(hop + 1);
      response.set_redirect(origin + rawPath(request) + "?" + query, 302);
      return true;
    }
  }
  const int status = fault.status != 0 ? fault.status : 200;
  if (fault.hasJson) {
    answerJson(response, status, fault.json);
    return true;
  }
  if (fault.hasBody) {
    response.status = status;
    response.set_content(fault.body, fault.contentType);
    return true;
  }
  if (fault.status != 0) {
    response.status = status;
    return true;
  }
  return false;
}

void LaunchService::registerNew(const httplib::Request& request, httplib::Response& response) {
  logRequest(request);
  if (answerFault("install", request, response) || refusePlatform(request, response)) return;
  std::string agent;
  {
    // One lock covers both the generator and the insertion. insert reports false for an identifier
    // already in the set, and another is then drawn, so a new agent never shares one with a
    // configured or earlier agent.
    const std::lock_guard<std::mutex> lock(mutex_);
    do agent = newAgentId();
    while (!configuration_.agents.insert(agent).second);
  }
  answerJson(
      response, 200,
      {{"agent", agent}, {"channel", configuration_.channel}, {"version", configuration_.version}});
}

void LaunchService::registerAgain(const httplib::Request& request, httplib::Response& response) {
  logRequest(request);
  if (answerFault("reinstall", request, response) || refusePlatform(request, response)) return;
  const std::string agent = request.get_param_value("agent");
  bool known = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The set holds the configured agents and those handed out by registerNew since the start. It
    // lives in memory, so a restart forgets the latter.
    known = configuration_.agents.count(agent) != 0;
  }
  if (!known) {
    answerError(response, 404, "Unknown agent");
    return;
  }
  answerJson(
      response, 200,
      {{"agent", agent}, {"channel", configuration_.channel}, {"version", configuration_.version}});
}

void LaunchService::versionInfo(const httplib::Request& request, httplib::Response& response) {
  logRequest(request);
  if (answerFault("version-info", request, response) || refusePlatform(request, response)) return;
  if (request.get_param_value("channel") != configuration_.channel ||
      request.get_param_value("version") != configuration_.version) {
    answerError(response, 404, "No such release");
    return;
  }
  // Built from the Host header, the address leads back to this service under whatever name and
  // port the client used to reach it.
  const std::string url = !configuration_.url.empty()
                              ? configuration_.url
                              : "https://" + request.get_header_value("Host") + "/releases/" +
                                    baseName(configuration_.archivePath);
  nlohmann::json answer = {{"url", url}, {"executable", configuration_.executable}};
  const auto fault = configuration_.faults.find("version-info");
  // The digest announced is that of the original archive, even once "changeAfter" makes download
  // serve the inverted one.
  if (fault != configuration_.faults.end() && fault->second.hasSha256) {
    if (!fault->second.sha256.is_null()) answer["sha256"] = fault->second.sha256;
  } else if (!archiveSha256_.empty()) {
    answer["sha256"] = archiveSha256_;
  }
  answerJson(response, 200, answer);
}

void LaunchService::launchMessages(const httplib::Request& request, httplib::Response& response) {
  logRequest(request);
  if (answerFault("messages", request, response) || refusePlatform(request, response)) return;
  answerJson(response, 200, {{"messages", configuration_.messages}});
}

void LaunchService::download(const httplib::Request& request, httplib::Response& response,
                             const std::string& name) {
  logRequest(request);
  if (answerFault("download", request, response)) return;
  if (configuration_.archivePath.empty() || name != baseName(configuration_.archivePath)) {
    response.status = 404;
    response.set_content(kNotFoundPage, "text/html");
    return;
  }
  const auto found = configuration_.faults.find("download");
  // A copy, since send keeps it beyond this call. With no fault configured, the default Fault
  // makes each check below choose normal behaviour.
  const Fault fault = found != configuration_.faults.end() ? found->second : Fault();

  int attempt = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Counts from 1, for full and range requests alike. Requests that answerFault has answered,
    // such as redirect hops, or that name another file do not get this far and use up no entry of
    // "cutAt" or "stallAt".
    attempt = ++archiveRequests_;
  }
  const bool changed = fault.changeAfter > 0 && attempt > fault.changeAfter;
  // Points at a member instead of copying the archive for each request; send still uses it after
  // this method returns, so the service must outlive running transfers.
  const std::string* archive = changed ? &changedArchive_ : &archive_;
  const std::size_t size = archive->size();

  // The validators: a digest of the bytes served, and a time that moves
  // when they change.
  const std::string etag = "\"" + sha256Of(*archive).substr(0, 32) + "\"";
  const std::string lastModified =
      changed ? "Tue, 15 Dec 2026 09:00:00 GMT" : "Tue, 15 Dec 2026 08:00:00 GMT";
  if (fault.etag == "strong") response.set_header("ETag", etag);
  if (fault.etag == "weak") response.set_header("ETag", "W/" + etag);
  if (fault.etag == "blank") response.set_header("ETag", " ");
  if (fault.lastModified) response.set_header("Last-Modified", lastModified);
  // Where this request's data stops, and whether it then hangs up or stalls.
  const auto fractionFor = [attempt](const std::vector<double>& fractions) {
    return attempt <= static_cast<int>(fractions.size()) ? fractions[attempt - 1] : -1.0;
  };
  std::size_t stopAt = size;
  bool hangUp = false;
  // The plain "cut" and "stall" overrule the lists, and a cut wins over a stall when both are set,
  // here as in the lists.
  if (fault.cut || fault.stall) {
    stopAt = size / 2;
    hangUp = fault.cut;
  } else if (fractionFor(fault.cutAt) >= 0) {
    stopAt = static_cast<std::size_t>(static_cast<double>(size) * fractionFor(fault.cutAt));
    hangUp = true;
  } else if (fractionFor(fault.stallAt) >= 0) {
    stopAt = static_cast<std::size_t>(static_cast<double>(size) * fractionFor(fault.stallAt));
  }
  // A fraction above 1 would point past the end of the archive.
  stopAt = std::min(stopAt, size);
  const bool stops =
      fault.cut || fault.stall || fractionFor(fault.cutAt) >= 0 || fractionFor(fault.stallAt) >= 0;

  // The library answers a Range request by itself from the parsed ranges; a
  // misbehaving server is made by changing them. The request object is the
  // server's own, only handed over as const.
  auto& ranges = const_cast<httplib::Request&>(request).ranges;
  // A range only of what the client has part of: If-Range must name this
  // archive by its strong ETag or its Last-Modified (a weak ETag never
  // does).
  if (request.has_header("If-Range") && !fault.ignoreIfRange) {
    const std::string named = request.get_header_value("If-Range");
    const bool same =
        (fault.etag == "strong" && named == etag) || (fault.lastModified && named == lastModified);
    // With its ranges gone, the request is answered as an ordinary one: the whole archive with
    // 200.
    if (!same) ranges.clear();
  }
  if (fault.noRanges || fault.rangeAnswer == "whole") ranges.clear();
  if (fault.rangeAnswer == "earlier") {
    // "bytes=5000-" is served from 4000, and "bytes=600-" from 0, as the start cannot go below the
    // first byte.
    for (auto& range : ranges) range.first = std::max<ssize_t>(0, range.first - 1000);
  }
  // The rest of the archive, but a total that is not the archive's: made by
  // hand, as the library would name the right one.
  std::size_t skipped = 0;
  if (fault.rangeAnswer == "otherTotal" && ranges.size() == 1 && ranges[0].first > 0 &&
      static_cast<std::size_t>(ranges[0].first) < size) {
    // For 1000 bytes and "bytes=400-" the header reads "bytes 400-999/1001" and 600 bytes follow.
    // The ranges are cleared so that the library does not cut the body a second time.
    skipped = static_cast<std::size_t>(ranges[0].first);
    ranges.clear();
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(skipped) + "-" +
                                             std::to_string(size - 1) + "/" +
                                             std::to_string(size + 1));
  }
  if (!fault.noRanges) response.set_header("Accept-Ranges", "bytes");

  // Hands out the archive from `offset` on, in pieces, the way the fault
  // asks for; false hangs up.
  const auto send = [archive, size, fault, stopAt, stops, hangUp](std::size_t offset,
                                                                  httplib::DataSink& sink) {
    // The offset counts from the archive's first byte, not from the start of the response. With
    // 1000 bytes and a cut at 0.5, a request resumed at byte 500 is therefore hung up on without
    // receiving any data.
    if (stops && offset >= stopAt) {
      if (hangUp) return false;
      const auto until = std::chrono::steady_clock::now() + kStallLimit;
      // Polling notices a client that has gone, so the thread is freed before the limit runs out.
      while (sink.is_writable() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return false;
    }
    if (fault.slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.slowMs));
    std::size_t end = size;
    // One call sends one piece, and the library calls again with the advanced offset. For 10000
    // bytes in pieces of 4096 with a stop at 5000, the calls send 0 to 4095, then 4096 to 4999,
    // and the third ends in the branch above.
    if (fault.slowMs > 0 || fault.chunked) end = std::min(end, offset + fault.chunkBytes);
    if (stops) end = std::min(end, stopAt);
    if (end > offset && !sink.write(archive->data() + offset, end - offset)) return false;
    // A chunked transfer has no length, so done() is what marks its end. It is tested first
    // because calling an empty std::function throws.
    if (end == size && sink.done) sink.done();
    return true;
  };
  if (fault.chunked) {
    response.set_chunked_content_provider("application/zip", send);
  } else {
    // The length ignores stopAt on purpose of the faults: the client is promised more than a cut
    // or stalled transfer delivers, and can tell it from a complete one.
    response.set_content_provider(
        size - skipped, "application/zip",
        [send, skipped](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // When the ranges were cleared for "otherTotal", the library counts from 0, so the
          // skipped part is added to get back to a position in the archive; otherwise it is 0.
          return send(skipped + offset, sink);
        });
  }
}
