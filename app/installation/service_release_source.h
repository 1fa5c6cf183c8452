#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/installation/release_source.h"
#include "app/installation/request_log.h"
#include "base/cancellation.h"
#include "install/zip/release_unpacking.h"
#include "install/zip/zip_extractor.h"
#include "service/http_client.h"
#include "service/package_download.h"

namespace veltra {

class InstallerLog;
class Platform;

// Where the launch service is, for the HTTP client.
struct ServiceAccess {
  // The service's base address (https, path /v1, no trailing separator).
  // Its certificate is checked against the system's trust store.
  std::string baseAddress;
  // Whether it is the staging service: its archives are then extracted
  // strictly, and launch.json says so.
  bool staging = false;
};

// The release as the launch service describes it: the service's answers
// over HTTPS, each request logged (RequestLog), and the archive they name,
// which the download writes into its file and straight into the unpacking
// that follows it (ReleaseUnpacking), completed from the whole archive at
// the end (strictly for the staging service). It owns the HTTP client and
// the unpacking; `quit` stops both, wherever they wait.
//
// Thread: made, used and destroyed on the installation's thread. A
// NetworkLibrary must be alive meanwhile.
class ServiceReleaseSource final : public ReleaseSource {
 public:
  // Sets up the HTTP client; throws HttpClient::init's failures.
  ServiceReleaseSource(const Platform& platform, const ServiceAccess& service, InstallerLog& log,
                       ReleaseProgress& progress, Cancellation& quit);
  ServiceReleaseSource(const ServiceReleaseSource&) = delete;
  ServiceReleaseSource& operator=(const ServiceReleaseSource&) = delete;

  bool isStaging() const override { return strictness_ == Strictness::kStrict; }
  AgentRegistration registerAgent() override;
  AgentRegistration reregisterAgent(const std::string& agent) override;
  VersionInfo versionInfo(const std::string& channel, const std::string& version) override;
  std::vector<std::string> messages() override;
  std::int64_t download(const VersionInfo& release, const std::string& archive,
                        const std::string& folder) override;
  Unpacked unpack(const std::string& archive) override;
  void stopUnpacking() noexcept override { unpacking_.stop(); }

 private:
  static int onDownloadProgress(void* source, std::int64_t downloadTotal, std::int64_t downloaded,
                                std::int64_t, std::int64_t);
  static bool onExtractProgress(void* source, std::uint64_t entryCount, std::uint64_t,
                                std::int64_t totalBytes, std::int64_t bytesDone);

  const Platform& platform_;
  ReleaseProgress& progress_;
  Cancellation& quit_;
  const Strictness strictness_;
  RequestLog requestLog_;
  // The system's proxies, read once the installation asks its first
  // address: after the predecessor's removal, which switches off its own.
  std::unique_ptr<ProxySource> proxies_;
  HttpClient client_;
  ReleaseUnpacking unpacking_;
  // What the last progress reports said, for the log.
  std::int64_t downloadedBytes_ = 0;
  Unpacked unpacked_;
};

}  // namespace veltra
