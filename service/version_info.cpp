#include "service/version_info.h"

#include "service/json_exchange.h"

VersionInfo getVersionInfo(HttpClient& client, const std::string& channel,
                           const std::string& version) {
  return withFailurePrefix("Failed to get version download url: ", [&] {
    nlohmann::json body =
        exchangeJson(client, HttpMethod::Get, "/launch/version-info",
                     {{"channel", channel}, {"platform", client.platform()}, {"version", version}});
    VersionInfo result;
    result.url = body["url"].get<std::string>();
    result.executable = body["executable"].get<std::string>();
    return result;
  });
}
