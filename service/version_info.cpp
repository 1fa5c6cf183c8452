#include "service/version_info.h"

#include <stdexcept>

#include "base/failure.h"
#include "install/bundle_executable.h"
#include "service/json_exchange.h"
#include "service/launch_platform.h"
#include "service/sha256.h"

namespace veltra {

VersionInfo versionInfoFromAnswer(nlohmann::json answer) {
  VersionInfo result;
  result.url = answer["url"].get<std::string>();
  result.executable = answer["executable"].get<std::string>();
  // It is started with the installing account's rights, and written into
  // launch.json for every later start: only a program of the bundle, which
  // its code signature covers, ever is.
  if (!namesPathInsideBundle(result.executable)) {
    throw Failure("executable is not a path inside the bundle");
  }
  // Looked up without inserting: an answer without it is checked as before.
  const auto sha256 = answer.find("sha256");
  if (sha256 != answer.end()) {
    result.sha256 = sha256->get<std::string>();
    // Better refused here than found to mismatch after a whole download.
    if (!isSha256Hex(result.sha256)) throw Failure("sha256 is not 64 hexadecimal digits");
  }
  return result;
}

VersionInfo getVersionInfo(HttpClient& client, const std::string& channel,
                           const std::string& version) {
  return withFailurePrefix("Failed to get version download url: ", [&] {
    return versionInfoFromAnswer(
        exchangeJson(client, HttpMethod::kGet, "/launch/version-info",
                     {{"channel", channel}, {"platform", kLaunchPlatform}, {"version", version}}));
  });
}

}  // namespace veltra
