/*
 * Turns each network report into one line of the installer's log: the line is built whole, with
 * optional parts only where their field is set, and then written in one call.
 */
#include "app/installation/request_log.h"

#include <string>

#include "base/text.h"
#include "service/address_for_log.h"

namespace veltra {

void RequestLog::requestDone(const RequestReport& report) {
  std::string line = "request " + report.method + " " + addressForLog(report.address);
  if (report.rangeFrom > 0) line += " from byte " + std::to_string(report.rangeFrom);
  line += ": ";
  // A zero status is left out, so the byte count then follows the colon directly.
  if (report.status != 0) line += "status " + std::to_string(report.status) + ", ";
  line += std::to_string(report.bytes) + " bytes in " + formatSeconds(report.duration) + " s";
  if (!report.failure.empty()) line += ", failed: " + report.failure;
  log_.write(line);
}

void RequestLog::retrying(const RetryReport& report) {
  std::string line =
      "retry " + std::to_string(report.attempt) + " in " + formatSeconds(report.delay) + " s";
  // Attempt 2 with resumeFrom 500 gives "retry 2 in ... s, resuming at byte 500, after: " and the
  // reason; from byte 0 the middle part is dropped.
  if (report.resumeFrom > 0) line += ", resuming at byte " + std::to_string(report.resumeFrom);
  log_.write(line + ", after: " + report.reason);
}

void RequestLog::slept(std::chrono::nanoseconds gap) {
  log_.write("slept for " + formatSeconds(gap) + " s: not counted as waiting for the network");
}

void RequestLog::routeChosen(const RouteReport& report) {
  std::string line =
      "proxy for " + report.host + ": " + (report.proxy.empty() ? "none" : report.proxy);
  if (!report.note.empty()) line += " (" + report.note + ")";
  log_.write(line);
}

}  // namespace veltra
