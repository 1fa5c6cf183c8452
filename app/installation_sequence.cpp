#include "app/installation_sequence.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/failure.h"
#include "base/text.h"
#include "install/code_signature.h"
#include "install/install_log.h"
#include "install/launch_configuration.h"
#include "install/platform.h"
#include "service/launch_messages.h"
#include "service/launch_platform.h"
#include "service/package_download.h"

namespace veltra {

namespace {

// Wall time since construction, as the log shows it.
class Stopwatch {
 public:
  std::string seconds() const { return formatSeconds(elapsed()); }
  // Bytes per second as "N.NNN MB/s".
  std::string rate(std::int64_t bytes) const {
    const double time = elapsed().count();
    return withThreeDecimals(time > 0 ? static_cast<double>(bytes) / time / 1e6 : 0.0) + " MB/s";
  }

 private:
  std::chrono::duration<double> elapsed() const {
    return std::chrono::steady_clock::now() - start_;
  }

  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

InstallationSequence::InstallationSequence(const Platform& platform, Locations locations,
                                           const ServiceAccess& service,
                                           const SignatureCheck& signatures, InstallLog& log,
                                           StatusModel& status, const std::atomic<bool>& quit)
    : platform_(platform),
      locations_(std::move(locations)),
      signatures_(signatures),
      log_(log),
      status_(status),
      quit_(quit),
      requestLog_(log) {
  client_.init(userAgentProduct());
  client_.setBaseAddress(service.baseAddress);
  client_.trustForTesting(service.certificateAuthorities);
  client_.setObserver(&requestLog_);
  // Made here, on the window's thread; from now on it belongs to the thread
  // that runs it.
  thread_.detach();
}

void InstallationSequence::run(bool configured) {
  VELTRA_ASSERT_ON_THREAD(thread_);
  log_.write(configured ? "installing again" : "installing: no existing installation");
  removePredecessor();

  status_.showPhase(U"Connecting...");
  status_.setStage(0.0f, 1.0f);
  throwIfQuit();
  // From here on a quit ends a request at once.
  client_.setProgressHook(&InstallationSequence::onRequestProgress, this);
  const AgentRegistration registration = registerThisMachine();
  const VersionInfo release = releaseToInstall(registration);
  const std::string archive = archivePath(registration);
  status_.setMessages(launchMessages());

  // The release is unpacked beside the bundle, while it downloads, and the
  // new configuration written whole beside the configuration folder; each
  // then takes the place of what it replaces in one step. So a failure up
  // to the swap, an abort or a killed process never costs the working
  // installation, and launch.json is at every moment the old one or the new
  // one.
  try {
    startUnpacking();
    download(release, archive);
    unpack(archive);
    checkRelease();
    writeConfiguration(registration, release);
    replaceBundle();
  } catch (const std::exception&) {
    unpacking_.reset();
    discard(locations_.staging);
    discard(locations_.configurationStaging);
    throw;
  }
  unpacking_.reset();
  // From here on the new release is the installation: a quit no longer
  // stops it, so that it is never left without its configuration.
  swapped_ = true;
  replaceConfiguration();
  // The user waits for the product, not for the old one's removal.
  startProduct(release);
  removeReplaced();
}

void InstallationSequence::removePredecessor() {
  tolerate("Failed to uninstall v1: ", [&] { platform_.removePredecessor(quit_); });
}

AgentRegistration InstallationSequence::registerThisMachine() {
  // The agent of the installation there is registered again; when that
  // cannot be (no launch.json or a damaged one, an agent the service no
  // longer knows), a new one is registered.
  if (LaunchConfiguration::exists(platform_, locations_.configuration)) {
    AgentRegistration registration;
    bool registered = false;
    tolerate("Failed to reinstall: ", [&] {
      LaunchConfiguration stored;
      stored.read(platform_, locations_.configuration);
      registration = reregisterAgent(client_, stored.id);
      registered = true;
    });
    if (registered) return registration;
  }
  return request([&] { return registerAgent(client_); });
}

VersionInfo InstallationSequence::releaseToInstall(const AgentRegistration& registration) {
  return request(
      [&] { return getVersionInfo(client_, registration.channel, registration.version); });
}

std::string InstallationSequence::archivePath(const AgentRegistration& registration) const {
  // The version names a single file in the shared temporary folder.
  if (registration.version.find(platform_.pathSeparator()) != std::string::npos) {
    fail("Invalid version: " + registration.version);
  }
  return locations_.temporary + platform_.pathSeparator() + "veltra-" + registration.version +
         ".zip";
}

std::vector<std::string> InstallationSequence::launchMessages() {
  // Without messages the status line shows the phase texts.
  std::vector<std::string> messages;
  tolerate("Failed to get messages: ", [&] { messages = getLaunchMessages(client_); });
  return messages;
}

void InstallationSequence::startUnpacking() {
  platform_.createDirectories(locations_.staging);
  unpacking_.emplace(platform_, locations_.staging, &quit_);
}

void InstallationSequence::download(const VersionInfo& release, const std::string& archivePath) {
  status_.showPhase(U"Downloading...");
  status_.setStage(0.0f, 0.5f);
  throwIfQuit();
  client_.setProgressHook(&InstallationSequence::onDownloadProgress, this);
  const Stopwatch stopwatch;
  downloadPackage(client_, platform_, release.url, archivePath, release.sha256, this, this);
  log_.write("downloaded " + std::to_string(downloadedBytes_) + " bytes in " + stopwatch.seconds() +
             " s (" + stopwatch.rate(downloadedBytes_) + ")");
}

void InstallationSequence::unpack(const std::string& archivePath) {
  status_.showPhase(U"Extracting...");
  status_.setStage(0.5f, 1.0f);
  throwIfQuit();
  const Stopwatch stopwatch;
  const bool streamed = extractor_.finishStreamed(
      platform_, archivePath, locations_.staging,
      [this]() -> const StreamingUnpacker& { return unpacking_->finish(); },
      &InstallationSequence::onExtractProgress, this,
      platform_.isStaging() ? Strictness::kStrict : Strictness::kLenient);
  if (!streamed)
    log_.write("the archive could not be unpacked while it downloaded: unpacked whole");
  log_.write("extracted " + std::to_string(extractedEntries_) + " entries, " +
             std::to_string(extractedBytes_) + " bytes in " + stopwatch.seconds() + " s");
  if (platform_.removeFile(archivePath) != 0) {
    log_.tolerated("Failed to remove the archive: ", Failure(archivePath));
  }
}

void InstallationSequence::checkRelease() {
  // The installer writes the bundle itself, so nothing else checks its code
  // before it starts: only what this installer's own developer signed
  // replaces the installation.
  signatures_.verify(locations_.staging, log_);
  // On the disk before the swap: after a power cut the bundle is the old
  // one or the new one, whole.
  platform_.flushTree(locations_.staging);
}

void InstallationSequence::writeConfiguration(const AgentRegistration& registration,
                                              const VersionInfo& release) {
  withFailurePrefix("Failed to create launch configuration: ", [&] {
    LaunchConfiguration configuration;
    configuration.id = registration.agent;
    configuration.platform = kLaunchPlatform;
    configuration.channel = registration.channel;
    configuration.version = registration.version;
    configuration.location = locations_.bundle;
    configuration.executable = release.executable;
    configuration.staging = platform_.isStaging();
    configuration.write(platform_, locations_.configurationStaging);
  });
}

void InstallationSequence::replaceBundle() {
  // A quit that came during the extraction's last piece, or while the
  // configuration was written or the copies were looked for, still counts.
  throwIfQuit();
  platform_.findRunningCopies(true);
  throwIfQuit();
  platform_.replaceDirectory(locations_.staging, locations_.bundle);
  log_.write("replaced " + locations_.bundle);
}

void InstallationSequence::replaceConfiguration() {
  withFailurePrefix("Failed to create launch configuration: ", [&] {
    platform_.replaceDirectory(locations_.configurationStaging, locations_.configuration);
  });
}

void InstallationSequence::removeReplaced() {
  // The old bundle and the old configuration are now where the new ones
  // were written, and the swaps are on the disk. Not fatal: the new release
  // and its configuration are in place, and the next run removes what is
  // left (a configuration folder that was a link is now a link at the
  // staging name, removed by itself).
  tolerate("Failed to remove the previous bundle: ",
           [&] { platform_.removeAll(locations_.staging); });
  tolerate("Failed to remove the previous configuration: ",
           [&] { platform_.removeAll(locations_.configurationStaging); });
}

void InstallationSequence::startProduct(const VersionInfo& release) {
  const std::string product = locations_.bundle + platform_.pathSeparator() + release.executable;
  platform_.launch(product, {});
  log_.write("launched " + product);
  platform_.ejectInstallerVolume();
  log_.write("volume detach scheduled");
}

void InstallationSequence::discard(const std::string& path) noexcept {
  try {
    platform_.removeAll(path);
  } catch (const std::exception& failure) {
    // Not fatal: the failure that got here is the one to report, and the
    // next run removes what is left.
    log_.tolerated("Failed to remove what this run left: ", failure);
  }
}

void InstallationSequence::throwIfQuit() const {
  if (quit_ && !swapped_) fail("Aborted");
}

template <class Step>
void InstallationSequence::tolerate(const char* prefix, Step step) {
  try {
    step();
  } catch (const std::exception& failure) {
    throwIfQuit();
    log_.tolerated(prefix, failure);
  }
}

template <class Request>
auto InstallationSequence::request(Request request) -> decltype(request()) {
  try {
    return request();
  } catch (const std::exception&) {
    // Whatever the request failed with, a quit is what ended it.
    throwIfQuit();
    throw;
  }
}

void InstallationSequence::networkLost() {
  status_.showNotice(U"Waiting for the network...");
}

void InstallationSequence::networkBack() {
  status_.clearNotice();
}

void InstallationSequence::append(const char* data, std::size_t length) {
  unpacking_->append(data, length);
  // A quit stops the stream inside a large file; the download ends with it.
  throwIfQuit();
}

void InstallationSequence::startAgain() {
  unpacking_->startAgain();
}

int InstallationSequence::onRequestProgress(void* sequence, std::int64_t, std::int64_t,
                                            std::int64_t, std::int64_t) {
  static_cast<const InstallationSequence*>(sequence)->throwIfQuit();
  return 0;
}

int InstallationSequence::onDownloadProgress(void* sequence, std::int64_t downloadTotal,
                                             std::int64_t downloaded, std::int64_t, std::int64_t) {
  auto* self = static_cast<InstallationSequence*>(sequence);
  self->downloadedBytes_ = downloaded;
  self->status_.setProgress(downloaded, downloadTotal);
  self->throwIfQuit();
  return 0;
}

bool InstallationSequence::onExtractProgress(void* sequence, std::uint64_t entryCount,
                                             std::uint64_t, std::int64_t totalBytes,
                                             std::int64_t bytesDone) {
  auto* self = static_cast<InstallationSequence*>(sequence);
  self->extractedEntries_ = entryCount;
  self->extractedBytes_ = totalBytes;
  self->status_.setProgress(bytesDone, totalBytes);
  self->throwIfQuit();
  return true;
}

}  // namespace veltra
