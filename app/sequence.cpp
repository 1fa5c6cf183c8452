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

void Installer::install() {
  const std::string installDirectory = platform.installDirectory();
  const std::string tempDirectory = platform.tempDirectory();
  const std::string configDirectory = platform.configDirectory();

  std::string existingExecutable;
  try {
    existingExecutable = prompt.ask(platform, window, configDirectory);
  } catch (const std::exception&) {
    // Not fatal: a damaged installation is simply installed again.
  }
  if (!existingExecutable.empty()) {
    platform.launch(existingExecutable, {});
    platform.ejectInstallerVolume();
    return;
  }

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
  downloadPackage(client, platform, versionInfo.url, archivePath, versionInfo.sha256);

  if (messages.empty()) status = U"Extracting...";
  progressBar.setRange(0.5f, 1.0f, 0.0f);
  renderFrame();

  platform.findRunningCopies(true);
  platform.removeAll(installDirectory);
  platform.removeAll(configDirectory);
  extractor.extract(platform, archivePath, installDirectory, onExtractProgress, this,
                    platform.isStaging());
  platform.removeFile(archivePath);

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

  platform.launch(installDirectory + platform.pathSeparator() + versionInfo.executable, {});
  platform.ejectInstallerVolume();
}
