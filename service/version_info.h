#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "service/http_client.h"

namespace veltra {

// Where the release archive is and which executable in it to start.
struct VersionInfo {
  std::string url;         // absolute address of the archive, used unchanged
  std::string executable;  // relative to the bundle directory, inside it
  // The archive's SHA-256 as 64 hexadecimal digits, when the service gives
  // one ("" when it does not); the download then checks it.
  std::string sha256;
};

// The fields of a version information answer, each a string. Throws the
// JSON library's type errors 302 and 305, "executable is not a path inside
// the bundle" (namesPathInsideBundle) and "sha256 is not 64 hexadecimal
// digits".
VersionInfo versionInfoFromAnswer(nlohmann::json answer);

// GET "/launch/version-info?channel=..&platform=darwin-x64&version=..".
// Throws "Failed to get version download url: " + the exchange's failure,
// or + a failure of versionInfoFromAnswer: "sha256 is not 64 hexadecimal
// digits" when a "sha256" member is there but is not one (a member that is
// not a string fails as the other fields do, with the JSON library's type
// error), "executable is not a path inside the bundle".
VersionInfo getVersionInfo(HttpClient& client, const std::string& channel,
                           const std::string& version);

}  // namespace veltra
