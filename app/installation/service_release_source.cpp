/*
 * Passes an installation's requests to the launch service through one HTTP client, and runs the
 * download and the unpacking as a pair. download() starts the unpacking, feeds it the archive's
 * bytes and leaves it open on success; unpack() then finishes it from the archive. Static
 * callbacks receive the object as a plain pointer, keep the latest counts in its fields and pass
 * them on to the progress interface.
 */
#include "app/installation/service_release_source.h"

#include "install/platform.h"
#include "service/agent_registration.h"
#include "service/launch_messages.h"
#include "service/launch_platform.h"
#include "service/system_proxies.h"
#include "service/version_info.h"

namespace veltra {

ServiceReleaseSource::ServiceReleaseSource(const Platform& platform, const ServiceAccess& service,
                                           InstallerLog& log, ReleaseProgress& progress,
                                           Cancellation& quit)
    : platform_(platform),
      progress_(progress),
      quit_(quit),
      strictness_(service.staging ? Strictness::kStrict : Strictness::kLenient),
      requestLog_(log),
      proxies_(systemProxies()),
      unpacking_(platform, quit) {
  // The client keeps pointers to requestLog_ and proxies_. Both are declared before client_, so
  // they are built before it and destroyed after it; reordering the members would break that.
  client_.init(userAgentProduct());
  client_.setBaseAddress(service.baseAddress);
  client_.setObserver(&requestLog_);
  client_.setProxySource(proxies_.get());
  // Every request and every wait of the client ends at once on a quit.
  client_.setCancellation(quit);
}

AgentRegistration ServiceReleaseSource::registerAgent() {
  // The qualifier is needed: unqualified, the name would find this member, which takes no client,
  // and the call would not compile.
  return veltra::registerAgent(client_);
}

AgentRegistration ServiceReleaseSource::reregisterAgent(const std::string& agent) {
  return veltra::reregisterAgent(client_, agent);
}

VersionInfo ServiceReleaseSource::versionInfo(const std::string& channel,
                                              const std::string& version) {
  return getVersionInfo(client_, channel, version);
}

std::vector<std::string> ServiceReleaseSource::messages() {
  return getLaunchMessages(client_);
}

std::int64_t ServiceReleaseSource::download(const VersionInfo& release, const std::string& archive,
                                            const std::string& folder) {
  // Started before the try block: if this throws, no progress hook has been set yet and there is
  // nothing to undo.
  unpacking_.start(folder);
  try {
    client_.setProgressHook(&ServiceReleaseSource::onDownloadProgress, this);
    // Reset so that a download without any progress report returns 0, not the previous count.
    downloadedBytes_ = 0;
    // The bytes go from the download straight into the unpacking.
    downloadPackage(client_, platform_, release.url, archive, release.sha256, &progress_,
                    &unpacking_);
  } catch (...) {
    // The hook is cleared on both ways out, so that later requests through the same client are not
    // counted as download progress.
    client_.setProgressHook(nullptr, nullptr);
    unpacking_.stop();
    throw;
  }
  client_.setProgressHook(nullptr, nullptr);
  return downloadedBytes_;
}

Unpacked ServiceReleaseSource::unpack(const std::string& archive) {
  // Cleared first, because the callback fills in entries and bytes while finish() runs; only
  // `streamed` comes from its return value.
  unpacked_ = Unpacked();
  unpacked_.streamed =
      unpacking_.finish(archive, &ServiceReleaseSource::onExtractProgress, this, strictness_);
  return unpacked_;
}

int ServiceReleaseSource::onDownloadProgress(void* source, std::int64_t downloadTotal,
                                             std::int64_t downloaded, std::int64_t, std::int64_t) {
  auto* self = static_cast<ServiceReleaseSource*>(source);
  self->downloadedBytes_ = downloaded;
  self->progress_.downloading(downloaded, downloadTotal);
  return 0;
}

bool ServiceReleaseSource::onExtractProgress(void* source, std::uint64_t entryCount, std::uint64_t,
                                             std::int64_t totalBytes, std::int64_t bytesDone) {
  auto* self = static_cast<ServiceReleaseSource*>(source);
  self->unpacked_.entries = entryCount;
  self->unpacked_.bytes = totalBytes;
  self->progress_.unpacking(entryCount, totalBytes, bytesDone);
  // The whole extraction looks at the quit between its entries and pieces.
  self->quit_.throwIfCancelled();
  return true;
}

}  // namespace veltra
