#include "app/installation/installation_sequence.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/failure.h"
#include "base/text.h"
#include "install/installer_log.h"
#include "install/launch_configuration.h"
#include "install/system/code_signature.h"
#include "service/launch_platform.h"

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

void startProduct(InstallationTarget& target, const BundleExecutable& program, InstallerLog& log) {
  target.launch(program);
  log.write("launched " + program.path());
  target.ejectInstallerVolume();
  log.write("volume detach scheduled");
}

InstallationSequence::InstallationSequence(ReleaseSource& source, InstallationTarget& target,
                                           const SignatureCheck& signatures, InstallerLog& log,
                                           StatusModel& status, Cancellation& quit)
    : source_(source),
      target_(target),
      locations_(target.locations()),
      signatures_(signatures),
      log_(log),
      status_(status),
      quit_(quit) {}

InstallationSequence::~InstallationSequence() {
  VELTRA_ASSERT_ON_THREAD(thread_);
}

void InstallationSequence::run(bool configured) {
  VELTRA_ASSERT_ON_THREAD(thread_);
  log_.write(configured ? "installing again" : "installing: no existing installation");
  removePredecessor();

  status_.showPhase(U"Connecting...");
  status_.setStage(0.0f, 1.0f);
  throwIfQuit();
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
    download(release, archive);
    unpack(archive);
    checkRelease();
    writeConfiguration(registration, release);
    replaceBundle();
  } catch (const std::exception&) {
    // Nothing may write into the swap folder while it goes.
    source_.stopUnpacking();
    discard(locations_.installSwapDirectory);
    discard(locations_.configSwapDirectory);
    throw;
  }
  // From here on the new release is the installation: a quit no longer
  // stops it, so that it is never left without its configuration.
  swapped_ = true;
  try {
    replaceConfiguration();
    // The user waits for the product, not for the old one's removal.
    startProduct(target_, BundleExecutable{locations_.installDirectory, release.executable}, log_);
  } catch (const std::exception&) {
    // A release that will not start may never be followed by another run:
    // what the swaps left at the hidden names goes now, not at the next run.
    removeReplaced();
    throw;
  }
  removeReplaced();
}

void InstallationSequence::removePredecessor() {
  tolerate("Failed to uninstall v1: ", [&] { target_.removePredecessor(quit_); });
}

AgentRegistration InstallationSequence::registerThisMachine() {
  // The agent of the installation there is registered again; when that
  // cannot be (no launch.json or a damaged one, an agent the service no
  // longer knows), a new one is registered.
  AgentRegistration registration;
  bool registered = false;
  tolerate("Failed to reinstall: ", [&] {
    if (const auto stored = target_.readConfiguration()) {
      registration = source_.reregisterAgent(stored->id);
      registered = true;
    }
  });
  if (registered) return registration;
  return request([&] { return source_.registerAgent(); });
}

VersionInfo InstallationSequence::releaseToInstall(const AgentRegistration& registration) {
  return request([&] { return source_.versionInfo(registration.channel, registration.version); });
}

std::string InstallationSequence::archivePath(const AgentRegistration& registration) const {
  // The version names a single file in the shared temporary folder.
  if (registration.version.find(target_.pathSeparator()) != std::string::npos) {
    fail("Invalid version: " + registration.version);
  }
  return locations_.tempDirectory + target_.pathSeparator() + "veltra-" + registration.version +
         ".zip";
}

std::vector<std::string> InstallationSequence::launchMessages() {
  // Without messages the status line shows the phase texts.
  std::vector<std::string> messages;
  tolerate("Failed to get messages: ", [&] { messages = source_.messages(); });
  return messages;
}

void InstallationSequence::download(const VersionInfo& release, const std::string& archivePath) {
  status_.showPhase(U"Downloading...");
  status_.setStage(0.0f, 0.5f);
  throwIfQuit();
  // The swap folder is made now, for the unpacking that fills it as the
  // archive arrives.
  target_.createDirectories(locations_.installSwapDirectory);
  const Stopwatch stopwatch;
  const std::int64_t bytes =
      source_.download(release, archivePath, locations_.installSwapDirectory);
  log_.write("downloaded " + std::to_string(bytes) + " bytes in " + stopwatch.seconds() + " s (" +
             stopwatch.rate(bytes) + ")");
}

void InstallationSequence::unpack(const std::string& archivePath) {
  status_.showPhase(U"Extracting...");
  status_.setStage(0.5f, 1.0f);
  throwIfQuit();
  const Stopwatch stopwatch;
  Unpacked unpacked;
  try {
    unpacked = source_.unpack(archivePath);
  } catch (const std::exception&) {
    // The next run downloads afresh: left here, the archive would only take
    // room, which a full disk lacks.
    if (!target_.removeFile(archivePath)) {
      log_.tolerated("Failed to remove the archive: ", archivePath);
    }
    throw;
  }
  if (!unpacked.streamed)
    log_.write("the archive could not be unpacked while it downloaded: unpacked whole");
  log_.write("extracted " + std::to_string(unpacked.entries) + " entries, " +
             std::to_string(unpacked.bytes) + " bytes in " + stopwatch.seconds() + " s");
  if (!target_.removeFile(archivePath)) {
    log_.tolerated("Failed to remove the archive: ", archivePath);
  }
}

void InstallationSequence::checkRelease() {
  // The installer writes the bundle itself, so nothing else checks its code
  // before it starts: only what this installer's own developer signed
  // replaces the installation.
  const std::string unchecked = signatures_.verify(locations_.installSwapDirectory);
  if (!unchecked.empty()) log_.write(unchecked);
  // On the disk before the swap: after a power cut the bundle is the old
  // one or the new one, whole.
  target_.flushTree(locations_.installSwapDirectory);
}

void InstallationSequence::writeConfiguration(const AgentRegistration& registration,
                                              const VersionInfo& release) {
  withFailurePrefix("Failed to create launch configuration: ", [&] {
    LaunchConfiguration configuration;
    configuration.id = registration.agent;
    configuration.platform = kLaunchPlatform;
    configuration.channel = registration.channel;
    configuration.version = registration.version;
    configuration.location = locations_.installDirectory;
    configuration.executable = release.executable;
    configuration.staging = source_.isStaging();
    target_.writeConfiguration(configuration);
  });
}

void InstallationSequence::replaceBundle() {
  // A quit that came during the extraction's last piece, or while the
  // configuration was written or the copies were looked for, still counts.
  throwIfQuit();
  target_.endRunningCopies();
  throwIfQuit();
  target_.replaceDirectory(locations_.installSwapDirectory, locations_.installDirectory);
  log_.write("replaced " + locations_.installDirectory);
}

void InstallationSequence::replaceConfiguration() {
  withFailurePrefix("Failed to create launch configuration: ", [&] {
    target_.replaceDirectory(locations_.configSwapDirectory, locations_.configDirectory);
  });
}

void InstallationSequence::removeReplaced() {
  // The old bundle and the old configuration are now where the new ones
  // were written, and the swaps are on the disk (or, when the
  // configuration's swap failed, the new configuration is still at its swap
  // name, and goes as any failed run's does). Not fatal: the new release
  // and its configuration are in place, and the next run removes what is
  // left (a configuration folder that was a link is now a link at the
  // swap name, removed by itself). Never throws, so that the failure that
  // came before is the one reported: after the swap no quit ends a step.
  tolerate("Failed to remove the previous bundle: ",
           [&] { target_.removeAll(locations_.installSwapDirectory); });
  tolerate("Failed to remove the previous configuration: ",
           [&] { target_.removeAll(locations_.configSwapDirectory); });
}

void InstallationSequence::discard(const std::string& path) noexcept {
  try {
    target_.removeAll(path);
  } catch (const std::exception& failure) {
    // Not fatal: the failure that got here is the one to report, and the
    // next run removes what is left.
    log_.tolerated("Failed to remove what this run left: ", failure);
  }
}

void InstallationSequence::throwIfQuit() const {
  if (!swapped_) quit_.throwIfCancelled();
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

}  // namespace veltra
