#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "app/installer_window.h"
#include "app/quit_signals.h"
#include "app/request_log.h"
#include "app/status_model.h"
#include "app/worker_thread.h"
#include "install/install_log.h"
#include "app/install_prompt.h"
#include "install/platform.h"
#include "install/zip_extractor.h"
#include "service/http_client.h"

namespace veltra {

// The installer process. Construction acquires nothing; run() brings up the
// media library and the window, then installs.
//
// Two threads share the work. The main thread owns the media library: the
// window, its events, the prompt and the error box. The installation's steps
// (requests, download, extraction, replacement of the bundle, configuration,
// launch) run on a worker thread and report through the StatusModel, which
// the main thread draws whenever it changed, at most once per display frame.
// A quit request (the keyboard, or SIGTERM) raises a flag that the worker's
// transfers and extraction turn into "Aborted" at once; once the new bundle
// has taken the old one's place, the installation is finished regardless.
class Installer {
 public:
  // The log goes to InstallLog::defaultPath() (read from HOME now).
  Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;
  // Stops and waits for the installation's thread, then releases the window
  // and the media library.
  ~Installer();

  // Start-up, then the installation. Throws a Failure with the
  // failure's text; every failure after the media library started has been
  // shown in an error box first.
  void run();

 private:
  // On the main thread: the locations, the prompt, the window, and the wait
  // for the installation's thread.
  void install();
  // Removes what earlier runs left at `base` and at its numbered variants
  // (base + ".2" up to kStagingNames), and returns the first of these names
  // that is free. A leftover that cannot be removed is logged and tried
  // again at the next run. Anything but a real directory at one of the
  // names throws "Refusing to remove what is not a directory: " + name.
  std::string clearStagingNames(const std::string& base);
  // Starts the installation's thread; `configured` says whether a
  // launch.json was there, for the log.
  void startInstallation(bool configured);
  // Draws and takes events until the installation's thread is done, then
  // hands over its outcome.
  void waitForInstallation();
  // Takes every queued event; true when a quit request was among them.
  bool drainEvents();
  void requestQuit();
  // Asks the installation's thread to stop and waits for it; its own failure
  // is dropped, as the one that called for the stop is reported.
  void stopInstallation() noexcept;

  // On the installation's thread.
  // Registration, download, replacement of the bundle, launch.json, launch
  // and eject. Only the steps that may fail without harm are tolerated.
  void installRelease(bool configured);
  // Throws "Aborted" once a quit was requested.
  void checkQuit() const;
  // Removes a partly or wholly unpacked release, or a configuration that was
  // not put in place, after a failure; never throws.
  void discardStagingDirectory(const std::string& stagingDirectory) noexcept;
  // After the swap: removes what the new release or configuration replaced.
  // A failure is logged under `prefix` and the installation goes on.
  void removeReplaced(const std::string& path, const char* prefix) noexcept;

  // On either thread: writes a failure that the installation goes on after
  // to the log, as `prefix` + its text.
  void tolerate(const char* prefix, const std::exception& failure) noexcept;

  // Progress of the launch service requests, the download and the
  // extraction: move the bar and turn a quit request into "Aborted".
  static int onRequestProgress(void* installer, std::int64_t, std::int64_t, std::int64_t,
                               std::int64_t);
  static int onDownloadProgress(void* installer, std::int64_t downloadTotal,
                                std::int64_t downloaded, std::int64_t, std::int64_t);
  static bool onExtractProgress(void* installer, std::uint64_t entryCount, std::uint64_t,
                                std::int64_t totalBytes, std::int64_t bytesDone);

  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // First of the resources, so that it is there until the very end.
  InstallLog log_;
  RequestLog requestLog_{log_};
  InstallPrompt prompt_;
  Platform platform_;
  ZipExtractor extractor_;
  HttpClient client_;
  StatusModel status_;
  std::atomic<bool> quitRequested_{false};
  // Where the release and the configuration are written before they take
  // their places; chosen on the main thread before the installation starts.
  std::string stagingDirectory_;
  std::string configStagingDirectory_;
  // What the last progress reports said (bytes so far, entries and bytes in
  // all), for the log; written by the installation's thread only.
  std::int64_t downloadedBytes_ = 0;
  std::uint64_t extractedEntries_ = 0;
  std::int64_t extractedBytes_ = 0;
  std::unique_ptr<QuitSignals> quitSignals_;
  std::unique_ptr<InstallerWindow> window_;
  // Last: it uses the members above, so it must end before they go.
  WorkerThread installation_;
};

}  // namespace veltra
