#include "service/json_exchange.h"

#include <stdexcept>

#include "base/failure.h"
#include "base/json_depth.h"

namespace veltra {

const char* const productionBaseAddress = VELTRA_PRODUCTION_BASE_ADDRESS;
const char* const stagingBaseAddress = VELTRA_STAGING_BASE_ADDRESS;

std::string launchServiceBaseAddress(bool staging) {
  return staging ? stagingBaseAddress : productionBaseAddress;
}

nlohmann::json exchangeJson(HttpClient& client, HttpMethod method, const std::string& path,
                            const QueryParameters& parameters) {
  client.setCommonOptions();
  client.setRelativeUrl(path, parameters);
  for (const char* header :
       {"Accept: application/json", "Content-Type: application/json", "charset: utf-8"}) {
    client.addHeader(header);
  }
  std::string body;
  client.useStringWriter(body);
  if (method == HttpMethod::Post) {
    client.usePost();
  } else {
    client.useGet();
  }
  return readAnswer(client.perform(), body);
}

void throwIfErrorBody(const nlohmann::json& body) {
  if (!body.is_object()) return;
  const auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return;
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return;
  throw Failure(message->get<std::string>());
}

nlohmann::json readAnswer(std::int64_t status, const std::string& body) {
  nlohmann::json value = nlohmann::json::parse(body, jsonDepthLimit(), /*allow_exceptions=*/false,
                                               /*ignore_comments=*/false);
  // The service's own explanation is worth more than its status code.
  throwIfErrorBody(value);
  if (status != 200) throw Failure("Server returned " + std::to_string(status));
  return value;
}

}  // namespace veltra
