#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/installation/locations.h"
#include "app/installation/worker_thread.h"
#include "app/startup/install_prompt.h"
#include "app/startup/quit_signals.h"
#include "app/window/installer_window.h"
#include "app/window/status_model.h"
#include "base/cancellation.h"
#include "base/thread_checker.h"
#include "install/disk/installation_lock.h"
#include "install/installer_log.h"
#include "install/platform.h"
#include "service/network_library.h"

namespace veltra {

// The installer process. Construction acquires nothing; run() brings up SDL
// and the window, then installs.
//
// Two threads share the work. The main thread owns SDL and this object:
// the window, its events, the prompt and the error box. The installation's
// steps run on a worker thread, which makes the InstallationSequence with
// its release source and installation target, runs it and destroys it; the
// two threads share only the StatusModel (which the main thread draws when a
// pixel of its picture changes, at most once per display frame), the quit
// (Cancellation), and the sequence's outcome, handed over when the worker
// is joined. A quit (the keyboard, or SIGTERM or SIGINT) is raised here and
// wakes every waiting place of the installation, which ends with "Aborted"
// at once; once the new bundle has taken the old one's place, the
// installation is finished regardless.
//
// Thread: the main thread's, asserted.
class Installer {
 public:
  // The log goes to InstallerLog::defaultPath() (read from HOME now).
  Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;
  // Stops and waits for the installation's thread, then releases the window
  // and SDL.
  ~Installer();

  // Start-up, then the installation. Throws a Failure with the failure's
  // text; every failure after SDL started has been shown in an error box
  // first.
  void run();

 private:
  // The locations, the prompt, the window, and the wait for the
  // installation's thread.
  void install();
  // Starts the installation's thread, which installs at `locations`;
  // `configured` says whether a launch.json was there, for the log.
  void startInstallation(const Locations& locations, bool configured);
  // Starts the installation there is, which the user chose in the prompt.
  void startExisting(const Locations& locations, const BundleExecutable& program);
  // Draws and takes events until the installation's thread is done, then
  // hands over its outcome.
  void waitForInstallation();
  // Takes every queued event; true when a quit request was among them.
  // `redraw`, when given, is set when the system asked for the window to be
  // drawn again (an expose, a change of size, display or renderer).
  bool drainEvents(bool* redraw = nullptr);
  void requestQuit();
  // Asks the installation's thread to stop and waits for it; its own failure
  // is dropped, as the one that called for the stop is reported.
  void stopInstallation() noexcept;

  ThreadChecker thread_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // First of the resources, so that it is there until the very end.
  InstallerLog log_;
  Platform platform_;
  // Taken before anything is touched, let go after the installation's thread
  // has ended.
  std::optional<InstallationLock> lock_;
  InstallPrompt prompt_;
  StatusModel status_;
  Cancellation quit_;
  std::unique_ptr<QuitSignals> quitSignals_;
  std::unique_ptr<InstallerWindow> window_;
  // Set up here, before the worker starts, as the HTTP library needs.
  std::optional<NetworkLibrary> network_;
  // Last: it uses the members above, so it must end before they go.
  WorkerThread installation_;
};

}  // namespace veltra
