#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/locations.h"
#include "app/request_log.h"
#include "app/status_model.h"
#include "base/thread_checker.h"
#include "install/unpacking_thread.h"
#include "install/zip_extractor.h"
#include "service/agent_registration.h"
#include "service/http_client.h"
#include "service/package_download.h"
#include "service/version_info.h"

namespace veltra {

class InstallLog;
class Platform;
class SignatureCheck;

// Where the launch service is, for the HTTP client.
struct ServiceAccess {
  // The service's base address (https, path /v1, no trailing separator).
  std::string baseAddress;
  // Tests only: a file of certificate authorities to trust instead of the
  // system's store. Empty in the installer.
  std::string certificateAuthorities;
};

// The installation itself, from the predecessor's removal to the removal of
// what it replaced: registration, version, messages, the download with the
// unpacking that follows it as the bytes arrive, the check of the unpacked
// release against the archive's central directory and of its code
// signature, the new configuration, the swaps, the product's launch and the
// volume's detach, and only then the removal of the old bundle and
// configuration. It owns the HTTP client, the extractor and the stream, and
// shares with the window's thread only the status model it reports into,
// the quit flag it heeds, and its outcome (what run() throws).
//
// A quit is heard in every request, in the download and in the extraction,
// and before the running copies are ended and before the swap; the step
// then fails with "Aborted" (or with its own prefix before it, as the
// download and the extraction put theirs). Once the new bundle has taken
// the old one's place, the installation finishes regardless.
//
// Thread: made on the window's thread (which sets up the HTTP client's
// global state, as it must, before any other thread uses it); from then on
// it belongs to the thread that calls run(), asserted. wakeUp() may come from
// any thread.
class InstallationSequence final : private NetworkWatcher, private ArchiveStream {
 public:
  // Sets up the HTTP client. Throws HttpClient::init's failures. The
  // unpacked release must pass `signatures` before it replaces anything.
  InstallationSequence(const Platform& platform, Locations locations, const ServiceAccess& service,
                       const SignatureCheck& signatures, InstallLog& log, StatusModel& status,
                       const std::atomic<bool>& quit);
  InstallationSequence(const InstallationSequence&) = delete;
  InstallationSequence& operator=(const InstallationSequence&) = delete;

  // The whole installation; `configured` says whether a launch.json was
  // there, for the log. Throws the failure of the step that failed.
  void run(bool configured);
  // Makes a request or download in progress look at the quit flag at once.
  // Any thread.
  void wakeUp() { client_.wakeUp(); }

 private:
  // The steps, in their order.
  void removePredecessor();
  AgentRegistration registerThisMachine();
  VersionInfo releaseToInstall(const AgentRegistration& registration);
  std::string archivePath(const AgentRegistration& registration) const;
  std::vector<std::string> launchMessages();
  // The staging folder, and the unpacking that fills it as the archive
  // arrives.
  void startUnpacking();
  void download(const VersionInfo& release, const std::string& archivePath);
  void unpack(const std::string& archivePath);
  // The unpacked release's code signature, then the release on the disk.
  void checkRelease();
  void writeConfiguration(const AgentRegistration& registration, const VersionInfo& release);
  void replaceBundle();
  void replaceConfiguration();
  void removeReplaced();
  void startProduct(const VersionInfo& release);

  // Removes what this run wrote at a staging name, after a failure; a
  // failure to do so is logged. Never throws.
  void discard(const std::string& path) noexcept;
  // Throws "Aborted" once a quit was requested, until the swap: from then on
  // the installation finishes whatever comes.
  void throwIfQuit() const;
  // Runs a step whose failure the installation goes on after: the failure
  // is logged under `prefix`, unless a quit was requested, which ends the
  // installation with "Aborted" instead.
  template <class Step>
  void tolerate(const char* prefix, Step step);
  // Runs a request that the installation needs: a failure that a quit
  // caused ends it as "Aborted".
  template <class Request>
  auto request(Request request) -> decltype(request());

  // While the download waits for its network, the status line says so.
  void networkLost() override;
  void networkBack() override;
  // The archive's bytes, unpacked as they arrive.
  void append(const char* data, std::size_t length) override;
  void startAgain() override;

  // Progress of the requests, the download and the extraction: moves the
  // bar and turns a quit into "Aborted".
  static int onRequestProgress(void* sequence, std::int64_t, std::int64_t, std::int64_t,
                               std::int64_t);
  static int onDownloadProgress(void* sequence, std::int64_t downloadTotal, std::int64_t downloaded,
                                std::int64_t, std::int64_t);
  static bool onExtractProgress(void* sequence, std::uint64_t entryCount, std::uint64_t,
                                std::int64_t totalBytes, std::int64_t bytesDone);

  ThreadChecker thread_;
  const Platform& platform_;
  const Locations locations_;
  const SignatureCheck& signatures_;
  InstallLog& log_;
  StatusModel& status_;
  const std::atomic<bool>& quit_;
  RequestLog requestLog_;
  HttpClient client_;
  ZipExtractor extractor_;
  std::optional<UnpackingThread> unpacking_;
  // What the last progress reports said (bytes so far, entries and bytes in
  // all), for the log.
  std::int64_t downloadedBytes_ = 0;
  std::uint64_t extractedEntries_ = 0;
  std::int64_t extractedBytes_ = 0;
  // Whether the new bundle has taken the old one's place.
  bool swapped_ = false;
};

}  // namespace veltra
