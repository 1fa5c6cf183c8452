#include "service/json_exchange.h"

#include <chrono>
#include <stdexcept>

#include "base/failure.h"
#include "base/json_depth.h"

namespace veltra {

const char* const productionBaseAddress = VELTRA_PRODUCTION_BASE_ADDRESS;
const char* const stagingBaseAddress = VELTRA_STAGING_BASE_ADDRESS;

std::string launchServiceBaseAddress(bool staging) {
  return staging ? stagingBaseAddress : productionBaseAddress;
}

void addServiceHeaders(HttpClient& client) {
  for (const char* header :
       {"Accept: application/json", "Content-Type: application/json", "charset: utf-8"}) {
    client.addHeader(header);
  }
}

nlohmann::json exchangeJson(HttpClient& client, HttpMethod method, const std::string& path,
                            const QueryParameters& parameters) {
  // Counted from the first try, in time awake.
  Patience patience(client.limits().connectPatience);
  patience.progress(client.awakeTime());
  for (int retry = 0;; ++retry) {
    const int gapsBefore = client.awakeTime().gaps();
    client.setCommonOptions();
    client.setRelativeUrl(path, parameters);
    addServiceHeaders(client);
    std::string body;
    client.useStringWriter(body);
    if (method == HttpMethod::kPost) {
      client.usePost();
    } else {
      client.useGet();
    }
    try {
      return readAnswer(client.perform(), body);
    } catch (const TransferFailure& failure) {
      // A connection that could not be made sent nothing, so even a POST is
      // safe to send again: a network that is still coming up (a laptop just
      // woken) is given a little time. So is a GET that the process slept
      // through (its connection gone meanwhile), which changes nothing on
      // the service. Any answer, or a POST that may have reached the
      // service, is final.
      const TransferLimits& limits = client.limits();
      const auto delay = limits.retryDelay(retry);
      const bool slept = client.awakeTime().gaps() != gapsBefore;
      const bool again = failure.sent() == TransferFailure::Sent::kNothing ||
                         (slept && method == HttpMethod::kGet);
      if (!again || patience.exhausted(client.awakeTime(), delay)) throw;
      RetryReport report;
      report.attempt = retry + 2;
      report.reason = failure.what();
      report.delay = delay;
      client.reportRetry(report);
      client.pause(delay);
    }
  }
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
