#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "app/installer.h"
#include "install/launch_configuration.h"
#include "service/agent_registration.h"
#include "service/launch_messages.h"
#include "service/package_download.h"
#include "service/version_info.h"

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
    platform.removeAll(stagingDirectory);
  } catch (const std::exception&) {
    // Not fatal: the failure that got here is the one to report, and the
    // next run removes what is left.
  }
}

void Installer::install() {
  const std::string installDirectory = platform.installDirectory();
  const std::string tempDirectory = platform.tempDirectory();
  const std::string configDirectory = platform.configDirectory();
  const std::string stagingDirectory = platform.stagingDirectory();

  // What a killed run was unpacking never became the bundle: it goes first.
  platform.removeStaleDirectory(stagingDirectory);

  std::string existingExecutable;
  const bool configured = LaunchConfiguration::exists(platform, configDirectory);
  try {
    existingExecutable = prompt.ask(platform, window, configDirectory);
  } catch (const std::exception& failure) {
    // Not fatal: a damaged installation is simply installed again.
    log.write(std::string("existing installation unusable: ") + failure.what());
  }
  if (!existingExecutable.empty()) {
    log.write("starting the existing installation: " + existingExecutable);
    platform.launch(existingExecutable, {});
    log.write("launched " + existingExecutable);
    platform.ejectInstallerVolume();
    log.write("volume detach scheduled");
    return;
  }
  log.write(configured ? "installing again" : "installing: no existing installation");

  try {
    platform.removePredecessor();
  } catch (const std::exception&) {
    // Not fatal: the predecessor's leftovers do not stop the installation.
  }

  std::srand(static_cast<unsigned>(std::time(nullptr)));

  status = U"Connecting...";
  progressBar.setRange(0.0f, 1.0f, 0.0f);
  renderFrame();

  client.setProgressHook(nullptr, nullptr);
  AgentRegistration registration;
  bool registered = false;
  try {
    LaunchConfiguration stored;
    if (LaunchConfiguration::exists(platform, configDirectory)) {
      stored.read(platform, configDirectory);
      registration = reregisterAgent(client, stored);
      registered = true;
    }
  } catch (const std::exception&) {
    // Not fatal: a new agent is registered instead.
  }
  if (!registered) registration = registerAgent(client);

  const VersionInfo versionInfo =
      getVersionInfo(client, registration.channel, registration.version);

  // The version names a single file in the shared temporary directory.
  if (registration.version.find(platform.pathSeparator()) != std::string::npos) {
    throw std::runtime_error("Invalid version: " + registration.version);
  }
  const std::string archivePath =
      tempDirectory + platform.pathSeparator() + "veltra-" + registration.version + ".zip";

  try {
    messages = getLaunchMessages(client);
  } catch (const std::exception&) {
    // Not fatal: the status line shows the phase texts instead.
  }

  if (messages.empty()) status = U"Downloading...";
  progressBar.setRange(0.0f, 0.5f, 0.0f);
  renderFrame();
  client.setProgressHook(onDownloadProgress, this);
  const Stopwatch download;
  downloadPackage(client, platform, versionInfo.url, archivePath, versionInfo.sha256);
  log.write("downloaded " + std::to_string(downloadedBytes) + " bytes in " +
            download.seconds() + " s (" + download.rate(downloadedBytes) + ")");

  if (messages.empty()) status = U"Extracting...";
  progressBar.setRange(0.5f, 1.0f, 0.0f);
  renderFrame();

  // The release is unpacked beside the bundle and takes its place only when
  // it is whole, so a failure up to the swap, an abort or a killed process
  // never costs the working installation.
  try {
    platform.createDirectories(stagingDirectory);
    const Stopwatch extraction;
    extractor.extract(platform, archivePath, stagingDirectory, onExtractProgress, this,
                      platform.isStaging());
    log.write("extracted " + std::to_string(extractedEntries) + " entries, " +
              std::to_string(extractedBytes) + " bytes in " + extraction.seconds() + " s");
    platform.removeFile(archivePath);
    platform.findRunningCopies(true);
    platform.replaceDirectory(stagingDirectory, installDirectory);
    log.write("replaced " + installDirectory);
  } catch (const std::exception&) {
    discardStagingDirectory(stagingDirectory);
    throw;
  }
  // The old bundle is now where the new one was unpacked.
  platform.removeAll(stagingDirectory);
  platform.removeAll(configDirectory);

  try {
    LaunchConfiguration configuration;
    configuration.id = registration.agent;
    configuration.platform = client.platform();
    configuration.channel = registration.channel;
    configuration.version = registration.version;
    configuration.location = installDirectory;
    configuration.executable = versionInfo.executable;
    configuration.staging = platform.isStaging();
    configuration.write(platform, configDirectory);
  } catch (const std::exception& failure) {
    throw std::runtime_error(std::string("Failed to create launch configuration: ") +
                             failure.what());
  }

  const std::string product =
      installDirectory + platform.pathSeparator() + versionInfo.executable;
  platform.launch(product, {});
  log.write("launched " + product);
  platform.ejectInstallerVolume();
  log.write("volume detach scheduled");
}
