#pragma once

#include "install/install_log.h"
#include "service/http_client.h"

namespace veltra {

// Writes every request and retry of the HTTP client to the installer's log:
//   request GET <address>: status 200, 1234 bytes in 0.045 s
//   request GET <address> from byte 5000: failed after 0.300 s: <failure>
//   retry 2 in 1.000 s, resuming at byte 5000, after: <failure>
// Addresses go through addressForLog, so the agent is never written.
class RequestLog : public HttpObserver {
 public:
  explicit RequestLog(InstallLog& log) : log_(log) {}
  void requestDone(const RequestReport& report) override;
  void retrying(const RetryReport& report) override;

 private:
  InstallLog& log_;
};

}  // namespace veltra
