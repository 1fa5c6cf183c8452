#include "service/version_info.h"

#include "service/json_exchange.h"

VersionInfo versionInfoFromAnswer(nlohmann::json answer) {
  VersionInfo result;
  result.url = answer["url"].get<std::string>();
  result.executable = answer["executable"].get<std::string>();
  return result;
}

VersionInfo getVersionInfo(HttpClient& client, const std::string& channel,
                           const std::string& version) {
  return withFailurePrefix("Failed to get version download url: ", [&] {
    return versionInfoFromAnswer(exchangeJson(
        client, HttpMethod::Get, "/launch/version-info",
        {{"channel", channel}, {"platform", client.platform()}, {"version", version}}));
  });
}
