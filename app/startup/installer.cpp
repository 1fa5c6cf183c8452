#include "app/startup/installer.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "app/installation/installation_progress.h"
#include "app/installation/installation_sequence.h"
#include "app/installation/service_release_source.h"
#include "app/installation/system_installation_target.h"
#include "app/window/frame_pacer.h"
#include "base/failure.h"
#include "base/text.h"
#include "install/disk/write_access.h"
#include "install/launch_configuration.h"
#include "install/system/code_signature.h"
#include "service/json_exchange.h"
#include "ui/sdl_error.h"

namespace veltra {

namespace {

// Wakes the window's thread at once; a full queue only delays it to its
// next look.
void wakeWindow() {
  SDL_Event wake{};
  wake.type = SDL_USEREVENT;
  SDL_PushEvent(&wake);
}

}  // namespace

Installer::Installer() : log_(InstallerLog::defaultPath(), VELTRA_INSTALLER_VERSION) {}

Installer::~Installer() {
  VELTRA_ASSERT_ON_THREAD(thread_);
  stopInstallation();
  // Before SDL puts its own handlers back.
  quitSignals_.reset();
  window_.reset();
  SDL_Quit();
}

void Installer::run() {
  VELTRA_ASSERT_ON_THREAD(thread_);
  log_.write("start");
  // Outside the handler below: without SDL there is no error box to show.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) < 0) {
    try {
      failWithSdlError("Failed to initialize SDL: ");
    } catch (const std::exception& failure) {
      log_.write(std::string("failed: ") + failure.what());
      throw;
    }
  }

  quitSignals_ = std::make_unique<QuitSignals>(quit_);

  try {
    install();
    log_.write("finished");
  } catch (const std::exception& failure) {
    stopInstallation();
    log_.write(std::string("failed: ") + failure.what());
    if (window_) window_->announceFailure(failure.what());
    // Not checked: whether or not the box could be shown, the failure goes on
    // to the standard error stream.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kTitle, failure.what(), nullptr);
    throw Failure(failure.what());
  }
}

void Installer::install() {
  Locations locations = Locations::of(platform_);
  // Starting the installation there is writes nothing and needs no lock, so
  // the prompt comes first: an account that may not install can still start
  // what an administrator installed.
  const bool configured = LaunchConfiguration::exists(platform_, locations.configDirectory);
  if (configured) {
    window_ = InstallerWindow::open(log_);
    std::optional<BundleExecutable> existing;
    try {
      existing = prompt_.ask(platform_, window_->window(), locations.configDirectory);
    } catch (const std::exception& failure) {
      // Not fatal: a damaged installation is simply installed again.
      log_.tolerated("Existing installation is broken: ", failure);
    }
    // A quit while the dialog was open wins over the choice made in it.
    if (drainEvents() || quit_.cancelled()) throw Cancellation::aborted();
    if (existing) {
      startExisting(locations, *existing);
      return;
    }
  }

  // One installer at a time, on the whole machine: a second one stops here,
  // before it has touched anything, and so does an account that may not
  // write where the bundle goes, or may not replace and remove the bundle
  // and the configuration there are (a folder in them that another account
  // owns).
  lock_.emplace(locations.lockFile);
  requireRightToReplace(locations.installDirectory);
  requireRightToReplace(locations.configDirectory);
  // What a killed run was unpacking never became the bundle, and what a run
  // replaced may not have been removed: it goes first.
  locations.clearSwapFolders(platform_, log_);
  network_.emplace();

  std::srand(static_cast<unsigned>(std::time(nullptr)));

  startInstallation(locations, configured);
  // Without a launch.json there was no dialog: the installation has started
  // while the window is being made.
  if (!window_) window_ = InstallerWindow::open(log_);

  waitForInstallation();
}

void Installer::startInstallation(const Locations& locations, bool configured) {
  // The window's thread sleeps until the picture changes.
  status_.watchPicture(InstallerWindow::kBarWidth, wakeWindow);
  installation_.start(
      [this, locations, configured] {
        // Everything of the installation is made, used and destroyed here,
        // on its own thread; the window's thread reaches it only through the
        // status model and the quit.
        InstallationProgress progress(status_);
        ServiceReleaseSource source(
            platform_,
            ServiceAccess{launchServiceBaseAddress(platform_.isStaging()), platform_.isStaging()},
            log_, progress, quit_);
        SystemInstallationTarget target(platform_, locations);
        InstallationSequence sequence(source, target, systemSignatureCheck(), log_, status_, quit_);
        sequence.run(configured);
      },
      wakeWindow);
}

void Installer::startExisting(const Locations& locations, const BundleExecutable& program) {
  log_.write("starting the existing installation: " + program.path());
  SystemInstallationTarget target(platform_, locations);
  startProduct(target, program, log_);
  // What earlier runs left beside the bundle goes when this account may
  // remove it and no installer is at work; the product is already starting.
  try {
    const InstallationLock lock(locations.lockFile);
    Locations cleared = locations;
    cleared.clearSwapFolders(platform_, log_);
  } catch (const std::exception& failure) {
    // Not fatal: the installation there is runs, and the next run that may
    // write there removes what is left.
    log_.tolerated("Failed to remove what an earlier run left: ", failure);
  }
}

void Installer::waitForInstallation() {
  FramePacer pacer(started_);
  // A window that has something to show shows it at least once, however
  // quickly the installation ends; not after a quit, which wants the window
  // gone, not a first frame.
  while (!installation_.finished() ||
         (!pacer.framed() && status_.hasStatus() && !quit_.cancelled())) {
    pacer.unread();
    bool redraw = false;
    // A quit by signal raises the quit itself; the waiting places still
    // need waking.
    if (drainEvents(&redraw) || quit_.cancelled()) requestQuit();
    if (redraw) pacer.redrawRequested();
    pacer.read();
    const std::uint32_t now = SDL_GetTicks();
    if (status_.hasStatus() && pacer.due(status_, now)) {
      pacer.draw(*window_, status_);
      continue;
    }
    // Not checked: an error only shortens the sleep.
    SDL_WaitEventTimeout(nullptr, static_cast<int>(pacer.sleep(status_, now)));
    pacer.read();
  }
  if (pacer.framed()) log_.write(pacer.report());
  installation_.join();
}

bool Installer::drainEvents(bool* redraw) {
  bool quit = false;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:
        quit = true;
        break;
      case SDL_WINDOWEVENT:
        if (redraw != nullptr && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                  event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                                  event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)) {
          *redraw = true;
        }
        break;
      case SDL_DISPLAYEVENT:
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        if (redraw != nullptr) *redraw = true;
        break;
      default:
        break;
    }
  }
  return quit;
}

void Installer::requestQuit() {
  quit_.cancel();
}

void Installer::stopInstallation() noexcept {
  if (!installation_.started()) return;
  requestQuit();
  try {
    installation_.join();
  } catch (const std::exception&) {
    // Not fatal: the failure that asked for the stop is the one reported.
  }
}

}  // namespace veltra
