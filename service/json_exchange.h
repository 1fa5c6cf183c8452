#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

// The requests built on exchangeJson put their prefix on its failures with
// withFailurePrefix.
#include "base/failure.h"
#include "service/http_client.h"

namespace veltra {

enum class HttpMethod { kGet, kPost };

// The launch service's base addresses, fixed when the installer is built.
extern const char* const productionBaseAddress;
extern const char* const stagingBaseAddress;

// The base address of the service that `staging` selects, for
// HttpClient::setBaseAddress.
std::string launchServiceBaseAddress(bool staging);

// Adds the header lines that every request of the installer carries:
// "Accept: application/json", "Content-Type: application/json" and
// "charset: utf-8".
void addServiceHeaders(HttpClient& client);

// One request to the launch service: the common options, the client's base
// address with `path` and `parameters`, the service's JSON headers
// (addServiceHeaders), the body collected into a text, then the method. The
// body is parsed leniently (anything that is not exactly one JSON value
// becomes the discarded value). A service error body throws its message,
// whatever the status; otherwise a status other than 200 throws "Server
// returned " + status. Returns the parsed body.
//
// A request whose connection could not be made at all, and a GET that the
// process slept through, is sent again after the client's retry waits (1,
// 2, 4, 5 s, ...), as long as the next attempt starts within
// TransferLimits::connectPatience (30 s) of the first, in time awake
// (HttpClient::awakeTime), and at least once after the process slept;
// each retry is reported to the client's observer. Every other failure is
// final.
nlohmann::json exchangeJson(HttpClient& client, HttpMethod method, const std::string& path,
                            const QueryParameters& parameters);

// Throws the service's message when `body` is an object whose "error" is an
// object holding a "message" string; ignores every other shape.
void throwIfErrorBody(const nlohmann::json& body);

// The answer part of exchangeJson: parses `body` leniently, throws the
// service's error message, then "Server returned " + status for a status
// other than 200, and "JSON nested deeper than 64 levels" for a body whose
// arrays and objects nest deeper than any answer does.
nlohmann::json readAnswer(std::int64_t status, const std::string& body);

}  // namespace veltra
