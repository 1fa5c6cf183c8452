#pragma once

#include "install/installer_log.h"
#include "service/http_client.h"

namespace veltra {

// Writes every request and retry of the HTTP client to the installer's log:
//   request GET <address>: status 200, 1234 bytes in 0.045 s
//   request GET <address> from byte 5000: status 206, 800 bytes in 0.300 s, failed: <failure>
//   request POST <address>: 0 bytes in 30.001 s, failed: <failure>   (no answer came)
//   retry 2 in 1.000 s, resuming at byte 5000, after: <failure>
//   proxy for launch.veltra.example: http://proxy.corp.example:3128
//   proxy for downloads.example: none (<why, when not what the settings say>)
//   slept for 150.215 s: not counted as waiting for the network
// Addresses go through addressForLog, so the agent is never written. Called
// on the thread that makes the requests.
class RequestLog : public HttpObserver {
 public:
  explicit RequestLog(InstallerLog& log) : log_(log) {}
  void requestDone(const RequestReport& report) override;
  void retrying(const RetryReport& report) override;
  void routeChosen(const RouteReport& report) override;
  void slept(std::chrono::nanoseconds gap) override;

 private:
  InstallerLog& log_;
};

}  // namespace veltra
