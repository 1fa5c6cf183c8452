#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "app/installer.h"
#include "base/failure.h"
#include "install/launch_configuration.h"
#include "service/agent_registration.h"
#include "service/launch_messages.h"
#include "service/launch_platform.h"
#include "service/package_download.h"
#include "service/version_info.h"

namespace veltra {

namespace {

// Wall time since construction, as the log shows it.
class Stopwatch {
 public:
  std::string seconds() const { return format(elapsed()); }
  // Bytes per second as "N.N MB/s".
  std::string rate(std::int64_t bytes) const {
    const double time = elapsed();
    return format(time > 0 ? static_cast<double>(bytes) / time / 1e6 : 0.0) + " MB/s";
  }

 private:
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  static std::string format(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
  }

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

void Installer::discardStagingDirectory(const std::string& stagingDirectory) noexcept {
  try {
    platform_.removeAll(stagingDirectory);
  } catch (const std::exception&) {
    // Not fatal: the failure that got here is the one to report, and the
    // next run removes what is left.
  }
}

void Installer::removeReplaced(const std::string& path, const char* prefix) noexcept {
  try {
    platform_.removeAll(path);
  } catch (const std::exception& failure) {
    // Not fatal: the new release and its configuration are in place; the
    // next run removes what is left.
    tolerate(prefix, failure);
  }
}

void Installer::installRelease(bool configured) {
  const std::string installDirectory = platform_.installDirectory();
  const std::string tempDirectory = platform_.tempDirectory();
  const std::string configDirectory = platform_.configDirectory();

  log_.write(configured ? "installing again" : "installing: no existing installation");

  try {
    platform_.removePredecessor();
  } catch (const std::exception& failure) {
    // Not fatal: the predecessor's leftovers do not stop the installation.
    tolerate("Failed to uninstall v1: ", failure);
  }

  status_.showPhase(U"Connecting...");
  status_.setStage(0.0f, 1.0f);
  checkQuit();

  // From here on a quit request ends a request at once; whatever the step
  // then fails with, the installation reports "Aborted".
  client_.setProgressHook(&Installer::onRequestProgress, this);
  AgentRegistration registration;
  VersionInfo versionInfo;
  std::vector<std::string> messages;
  try {
    bool registered = false;
    try {
      LaunchConfiguration stored;
      if (LaunchConfiguration::exists(platform_, configDirectory)) {
        stored.read(platform_, configDirectory);
        registration = reregisterAgent(client_, stored);
        registered = true;
      }
    } catch (const std::exception& failure) {
      checkQuit();
      // Not fatal: a new agent is registered instead.
      tolerate("Failed to reinstall: ", failure);
    }
    if (!registered) registration = registerAgent(client_);

    versionInfo = getVersionInfo(client_, registration.channel, registration.version);
    // The version names a single file in the shared temporary directory.
    if (registration.version.find(platform_.pathSeparator()) != std::string::npos) {
      throw Failure("Invalid version: " + registration.version);
    }

    try {
      messages = getLaunchMessages(client_);
    } catch (const std::exception& failure) {
      checkQuit();
      // Not fatal: the status line shows the phase texts instead.
      tolerate("Failed to get messages: ", failure);
    }
  } catch (const std::exception&) {
    checkQuit();
    throw;
  }

  const std::string archivePath =
      tempDirectory + platform_.pathSeparator() + "veltra-" + registration.version + ".zip";

  status_.setMessages(messages);
  status_.showPhase(U"Downloading...");
  status_.setStage(0.0f, 0.5f);
  checkQuit();
  client_.setProgressHook(&Installer::onDownloadProgress, this);
  const Stopwatch download;
  downloadPackage(client_, platform_, versionInfo.url, archivePath, versionInfo.sha256);
  log_.write("downloaded " + std::to_string(downloadedBytes_) + " bytes in " + download.seconds() +
             " s (" + download.rate(downloadedBytes_) + ")");

  status_.showPhase(U"Extracting...");
  status_.setStage(0.5f, 1.0f);
  checkQuit();

  // The release is unpacked beside the bundle, and the new configuration
  // written whole beside the configuration directory; each takes the place
  // of what it replaces in one step, so that a failure up to the swap, an
  // abort or a killed process never costs the working installation, and
  // launch.json is at every moment the old one or the new one.
  try {
    platform_.createDirectories(stagingDirectory_);
    const Stopwatch extraction;
    extractor_.extract(platform_, archivePath, stagingDirectory_, &Installer::onExtractProgress,
                       this, platform_.isStaging());
    log_.write("extracted " + std::to_string(extractedEntries_) + " entries, " +
               std::to_string(extractedBytes_) + " bytes in " + extraction.seconds() + " s");
    platform_.removeFile(archivePath);

    withFailurePrefix("Failed to create launch configuration: ", [&] {
      LaunchConfiguration configuration;
      configuration.id = registration.agent;
      configuration.platform = kLaunchPlatform;
      configuration.channel = registration.channel;
      configuration.version = registration.version;
      configuration.location = installDirectory;
      configuration.executable = versionInfo.executable;
      configuration.staging = platform_.isStaging();
      configuration.write(platform_, configStagingDirectory_);
    });

    // A quit that came during the last piece of the extraction, or while
    // the configuration was written or the copies looked for, still counts.
    checkQuit();
    platform_.findRunningCopies(true);
    checkQuit();
    platform_.replaceDirectory(stagingDirectory_, installDirectory);
    log_.write("replaced " + installDirectory);
  } catch (const std::exception&) {
    discardStagingDirectory(stagingDirectory_);
    discardStagingDirectory(configStagingDirectory_);
    throw;
  }
  // From here on the new release is the installation: a quit request no
  // longer stops it, so that it is never left without its configuration.
  withFailurePrefix("Failed to create launch configuration: ",
                    [&] { platform_.replaceDirectory(configStagingDirectory_, configDirectory); });
  // The old configuration and the old bundle are now where the new ones
  // were written.
  removeReplaced(configStagingDirectory_, "Failed to remove the previous configuration: ");
  removeReplaced(stagingDirectory_, "Failed to remove the previous bundle: ");

  const std::string product = installDirectory + platform_.pathSeparator() + versionInfo.executable;
  platform_.launch(product, {});
  log_.write("launched " + product);
  platform_.ejectInstallerVolume();
  log_.write("volume detach scheduled");
}

}  // namespace veltra
