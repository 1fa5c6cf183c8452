#include "app/installer.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "app/installation_progress.h"
#include "app/installation_sequence.h"
#include "app/service_release_source.h"
#include "app/system_install_target.h"
#include "base/failure.h"
#include "base/text.h"
#include "install/launch_configuration.h"
#include "install/system/code_signature.h"
#include "service/json_exchange.h"
#include "ui/sdl_error.h"

namespace veltra {

namespace {

// The shortest time between two frames: about the display's pace. A frame
// is drawn only when the status or the bar changed, or a message switch is
// due...
constexpr std::uint32_t kFrameInterval = 16;  // ms
// ...or, whatever happened, after this long, so the window always looks alive.
constexpr std::uint32_t kIdleFrameInterval = 100;  // ms
// Before the first frame: how often to look for the first status.
constexpr std::uint32_t kFirstFrameWait = 5;  // ms

// When the window's thread draws, and what the log tells of it: when the
// window first showed, and from then on the longest time the events went
// unread (drawing, mostly).
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FramePacer(Clock::time_point started) : started_(started) {}

  bool framed() const { return framed_; }
  // Whether a frame is due now for the model as it is.
  bool due(const StatusModel& status) const {
    const std::uint32_t sinceFrame = SDL_GetTicks() - lastFrameEnd_;
    const bool changed = status.revision() != drawnRevision_ || status.switchDue(SDL_GetTicks());
    return !framed_ || (changed && sinceFrame >= kFrameInterval) ||
           sinceFrame >= kIdleFrameInterval;
  }
  // How long to wait for an event before looking again.
  std::uint32_t wait(const StatusModel& status) const {
    if (!status.hasStatus()) return kFirstFrameWait;
    const std::uint32_t sinceFrame = SDL_GetTicks() - lastFrameEnd_;
    return std::max<std::uint32_t>(1, kFrameInterval - std::min(sinceFrame, kFrameInterval));
  }
  // Draws; a change made while the frame is drawn is drawn by the next one.
  void draw(InstallerWindow& window, StatusModel& status) {
    drawnRevision_ = status.revision();
    window.drawFrame(status);
    if (framed_) {
      unread();
    } else {
      firstFrame_ = Clock::now() - started_;
      framed_ = true;
    }
    lastFrameEnd_ = SDL_GetTicks();
    responsive_ = Clock::now();
  }
  // The events were read just now...
  void read() { responsive_ = Clock::now(); }
  // ...or have waited since they last were.
  void unread() {
    if (framed_) longestBusy_ = std::max(longestBusy_, Clock::now() - responsive_);
  }
  std::string report() const {
    return "window: first frame after " + formatSeconds(firstFrame_) +
           " s, then events unread for at most " + formatSeconds(longestBusy_) + " s";
  }

 private:
  const Clock::time_point started_;
  bool framed_ = false;
  std::uint32_t lastFrameEnd_ = 0;
  std::uint64_t drawnRevision_ = 0;
  Clock::duration firstFrame_{};
  Clock::duration longestBusy_{};
  Clock::time_point responsive_ = Clock::now();
};

}  // namespace

Installer::Installer() : log_(InstallLog::defaultPath(), VELTRA_INSTALLER_VERSION) {}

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

  quitSignals_ = std::make_unique<QuitSignals>(quitRequested_);

  try {
    install();
    log_.write("finished");
  } catch (const std::exception& failure) {
    stopInstallation();
    log_.write(std::string("failed: ") + failure.what());
    // Not checked: whether or not the box could be shown, the failure goes on
    // to the standard error stream.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kTitle, failure.what(), nullptr);
    throw Failure(failure.what());
  }
}

void Installer::install() {
  Locations locations = Locations::of(platform_);
  // One installer at a time, on the whole machine: a second one stops here,
  // before it has touched anything.
  lock_.emplace(locations.lock);
  // What a killed run was unpacking never became the bundle, and what a run
  // replaced may not have been removed: it goes first.
  locations.clearSwapFolders(platform_, log_);
  network_.emplace();

  std::srand(static_cast<unsigned>(std::time(nullptr)));

  // Without a launch.json there is no installation to offer, so no dialog
  // can come: the installation starts while the window is being made.
  const bool configured = LaunchConfiguration::exists(platform_, locations.configuration);
  if (!configured) startInstallation(locations, false);

  window_ = InstallerWindow::open(log_);

  if (configured) {
    std::string existingExecutable;
    try {
      existingExecutable = prompt_.ask(platform_, window_->window(), locations.configuration);
    } catch (const std::exception& failure) {
      // Not fatal: a damaged installation is simply installed again.
      log_.tolerated("Existing installation is broken: ", failure);
    }
    // A quit while the dialog was open wins over the choice made in it.
    if (drainEvents() || quitRequested_) fail("Aborted");
    if (!existingExecutable.empty()) {
      startExisting(locations, existingExecutable);
      return;
    }
    startInstallation(locations, true);
  }

  waitForInstallation();
}

void Installer::startInstallation(const Locations& locations, bool configured) {
  installation_.start(
      [this, locations, configured] {
        // Everything of the installation is made, used and destroyed here,
        // on its own thread; the window's thread reaches it only through the
        // status model, the quit flag and the wake-up.
        InstallationProgress progress(status_, quitRequested_);
        ServiceReleaseSource source(platform_,
                                    ServiceAccess{launchServiceBaseAddress(platform_.isStaging())},
                                    log_, progress, quitRequested_);
        const WakeUp::Lent lent(wakeUp_, source);
        SystemInstallTarget target(platform_, locations);
        InstallationSequence sequence(source, target, systemSignatureCheck(), log_, status_,
                                      quitRequested_);
        sequence.run(configured);
      },
      [] {
        // Wakes the main thread at once; a full queue only delays it to its
        // next look.
        SDL_Event wake{};
        wake.type = SDL_USEREVENT;
        SDL_PushEvent(&wake);
      });
}

void Installer::startExisting(const Locations& locations, const std::string& executable) {
  log_.write("starting the existing installation: " + executable);
  SystemInstallTarget target(platform_, locations);
  startProduct(target, executable, log_);
}

void Installer::waitForInstallation() {
  FramePacer pacer(started_);
  // A window that has something to show shows it at least once, however
  // quickly the installation ends; not after a quit, which wants the window
  // gone, not a first frame.
  while (!installation_.finished() || (!pacer.framed() && status_.hasStatus() && !quitRequested_)) {
    pacer.unread();
    // A quit by signal raises the flag itself; the transfer still needs
    // waking.
    if (drainEvents() || quitRequested_) requestQuit();
    pacer.read();
    if (status_.hasStatus() && pacer.due(status_)) {
      pacer.draw(*window_, status_);
      continue;
    }
    // Not checked: an error only shortens the wait.
    SDL_WaitEventTimeout(nullptr, static_cast<int>(pacer.wait(status_)));
    pacer.read();
  }
  if (pacer.framed()) log_.write(pacer.report());
  installation_.join();
}

bool Installer::drainEvents() {
  bool quit = false;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    if (event.type == SDL_QUIT) quit = true;
  }
  return quit;
}

void Installer::requestQuit() {
  quitRequested_ = true;
  wakeUp_.wake();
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
