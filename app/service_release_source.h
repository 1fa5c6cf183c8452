#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/release_source.h"
#include "app/request_log.h"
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

// The release as the launch service gives it: its requests over HTTPS, each
// logged (RequestLog), and the archive, downloaded into its file and
// unpacked on threads of its own as its bytes arrive, then completed from
// the whole archive (ReleaseUnpacking; strictly for the staging service).
// It owns the HTTP client and the streamed unpacking.
//
// Thread: made, used and destroyed on the installation's thread, but for
// wakeUp(). A NetworkLibrary must be alive meanwhile.
class ServiceReleaseSource final : public ReleaseSource,
                                   private NetworkWatcher,
                                   private ArchiveStream {
 public:
  // Sets up the HTTP client; throws HttpClient::init's failures. `quit`
  // also stops the unpacking within a piece of a large file.
  ServiceReleaseSource(const Platform& platform, const ServiceAccess& service, InstallerLog& log,
                       ReleaseProgress& progress, const std::atomic<bool>& quit);
  ServiceReleaseSource(const ServiceReleaseSource&) = delete;
  ServiceReleaseSource& operator=(const ServiceReleaseSource&) = delete;

  bool isStaging() const override { return strictness_ == Strictness::kStrict; }
  AgentRegistration registerAgent() override;
  AgentRegistration reregisterAgent(const std::string& agent) override;
  VersionInfo versionInfo(const std::string& channel, const std::string& version) override;
  std::vector<std::string> messages() override;
  std::int64_t download(const VersionInfo& release, const std::string& archive,
                        const std::string& folder) override;
  Unpacked unpack(const std::string& archive, const std::string& folder) override;
  void stopUnpacking() noexcept override { unpacking_.stop(); }
  void wakeUp() noexcept override { client_.wakeUp(); }

 private:
  void networkLost() override { progress_.networkLost(); }
  void networkBack() override { progress_.networkBack(); }
  void append(const char* data, std::size_t length) noexcept override;
  void startAgain() noexcept override;
  const std::string& folder() const noexcept override { return unpackingFolder_; }

  static int onRequestProgress(void* source, std::int64_t, std::int64_t, std::int64_t,
                               std::int64_t);
  static int onDownloadProgress(void* source, std::int64_t downloadTotal, std::int64_t downloaded,
                                std::int64_t, std::int64_t);
  static bool onExtractProgress(void* source, std::uint64_t entryCount, std::uint64_t,
                                std::int64_t totalBytes, std::int64_t bytesDone);

  const Platform& platform_;
  ReleaseProgress& progress_;
  const Strictness strictness_;
  RequestLog requestLog_;
  // The system's proxies, read once the installation asks its first
  // address: after the predecessor's removal, which switches off its own.
  std::unique_ptr<ProxySource> proxies_;
  HttpClient client_;
  ReleaseUnpacking unpacking_;
  // Where download() unpacks the release.
  std::string unpackingFolder_;
  // What the last progress reports said, for the log.
  std::int64_t downloadedBytes_ = 0;
  Unpacked unpacked_;
};

}  // namespace veltra
