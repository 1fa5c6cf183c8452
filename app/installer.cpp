#include "app/installer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "app/log_text.h"
#include "base/text.h"
#include "base/failure.h"
#include "install/launch_configuration.h"
#include "service/json_exchange.h"
#include "ui/sdl_error.h"

namespace veltra {

namespace {

constexpr char kTitle[] = "Veltra Installer";
// The shortest time between two frames: about the display's pace. A frame
// is drawn only when the status or the bar changed, or a message switch is
// due...
constexpr std::uint32_t kFrameInterval = 16;  // ms
// ...or, whatever happened, after this long, so the window always looks alive.
constexpr std::uint32_t kIdleFrameInterval = 100;  // ms
// Before the first frame: how often to look for the first status.
constexpr std::uint32_t kFirstFrameWait = 5;  // ms
// How many names a staging directory may take when earlier runs left
// folders that cannot be removed.
constexpr int kStagingNames = 10;

}  // namespace

Installer::Installer() : log_(InstallLog::defaultPath(), VELTRA_INSTALLER_VERSION) {}

Installer::~Installer() {
  stopInstallation();
  // Before the media library puts its own handlers back.
  quitSignals_.reset();
  window_.reset();
  SDL_Quit();
}

void Installer::run() {
  log_.write("start");
  // Outside the handler below: without the media library there is no error
  // box to show.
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
    client_.init();
    client_.setBaseAddress(launchServiceBaseAddress(platform_.isStaging()));
    client_.setObserver(&requestLog_);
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
  const std::string configDirectory = platform_.configDirectory();

  // What a killed run was unpacking never became the bundle, and what a run
  // replaced may not have been removed: it goes first.
  stagingDirectory_ = clearStagingNames(platform_.stagingDirectory());
  configStagingDirectory_ = clearStagingNames(platform_.configStagingDirectory());

  std::srand(static_cast<unsigned>(std::time(nullptr)));

  // Without a launch.json there is no installation to offer, so no dialog
  // can come: the installation starts while the window is being made.
  const bool configured = LaunchConfiguration::exists(platform_, configDirectory);
  if (!configured) startInstallation(false);

  window_ = InstallerWindow::open();

  if (configured) {
    std::string existingExecutable;
    try {
      existingExecutable = prompt_.ask(platform_, window_->window(), configDirectory);
    } catch (const std::exception& failure) {
      // Not fatal: a damaged installation is simply installed again.
      tolerate("Existing installation is broken: ", failure);
    }
    // A quit while the dialog was open wins over the choice made in it.
    if (drainEvents() || quitRequested_) throw Failure("Aborted");
    if (!existingExecutable.empty()) {
      log_.write("starting the existing installation: " + existingExecutable);
      platform_.launch(existingExecutable, {});
      log_.write("launched " + existingExecutable);
      platform_.ejectInstallerVolume();
      log_.write("volume detach scheduled");
      return;
    }
    startInstallation(true);
  }

  waitForInstallation();
}

std::string Installer::clearStagingNames(const std::string& base) {
  std::string free;
  for (int number = 1; number <= kStagingNames; ++number) {
    const std::string name = number == 1 ? base : base + "." + std::to_string(number);
    try {
      platform_.removeStaleDirectory(name);
    } catch (const std::exception& failure) {
      // Only a directory of our own that resists is passed over; anything
      // else at the name is refused, as the failure says.
      if (!platform_.isDirectory(name)) throw;
      tolerate("Failed to remove what an earlier run left: ", failure);
      continue;
    }
    if (free.empty()) free = name;
  }
  if (free.empty()) {
    throw Failure("Failed to find a free staging directory: " + base + " and " +
                  std::to_string(kStagingNames - 1) + " more are taken");
  }
  return free;
}

void Installer::tolerate(const char* prefix, const std::exception& failure) noexcept {
  try {
    log_.write(prefix + failureTextForLog(failure));
  } catch (...) {
    // Not fatal: the log is only ever a help.
  }
}

void Installer::startInstallation(bool configured) {
  installation_.start([this, configured] { installRelease(configured); },
                      [] {
                        // Wakes the main thread at once; a full queue only
                        // delays it to its next look.
                        SDL_Event wake{};
                        wake.type = SDL_USEREVENT;
                        SDL_PushEvent(&wake);
                      });
}

void Installer::waitForInstallation() {
  using Clock = std::chrono::steady_clock;
  bool framed = false;
  std::uint32_t lastFrameEnd = 0;
  std::uint64_t drawnRevision = 0;
  // For the log: when the window first showed, and from then on the longest
  // time the events went unread (drawing, mostly).
  Clock::duration firstFrame{};
  Clock::duration longestBusy{};
  Clock::time_point responsive = Clock::now();
  // A window that has something to show shows it at least once, however
  // quickly the installation ends; not after a quit, which wants the window
  // gone, not a first frame.
  while (!installation_.finished() || (!framed && status_.hasStatus() && !quitRequested_)) {
    if (framed) longestBusy = std::max(longestBusy, Clock::now() - responsive);
    // A quit by signal raises the flag itself; the transfer still needs
    // waking.
    if (drainEvents() || quitRequested_) requestQuit();
    responsive = Clock::now();

    std::uint32_t wait = kFirstFrameWait;
    if (status_.hasStatus()) {
      const std::uint32_t now = SDL_GetTicks();
      const std::uint32_t sinceFrame = now - lastFrameEnd;
      const bool changed = status_.revision() != drawnRevision || status_.switchDue(now);
      if (!framed || (changed && sinceFrame >= kFrameInterval) ||
          sinceFrame >= kIdleFrameInterval) {
        // Taken before drawing: a change made while the frame is drawn is
        // drawn by the next one.
        drawnRevision = status_.revision();
        window_->drawFrame(status_);
        if (framed) {
          longestBusy = std::max(longestBusy, Clock::now() - responsive);
        } else {
          firstFrame = Clock::now() - started_;
          framed = true;
        }
        responsive = Clock::now();
        lastFrameEnd = SDL_GetTicks();
        continue;
      }
      wait = kFrameInterval - std::min(sinceFrame, kFrameInterval);
      if (wait == 0) wait = 1;
    }
    // Not checked: an error only shortens the wait.
    SDL_WaitEventTimeout(nullptr, static_cast<int>(wait));
    responsive = Clock::now();
  }
  if (framed) {
    log_.write("window: first frame after " + formatSeconds(firstFrame) +
               " s, then events unread for at most " + formatSeconds(longestBusy) + " s");
  }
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
  client_.wakeUp();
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

void Installer::checkQuit() const {
  if (quitRequested_) throw Failure("Aborted");
}

int Installer::onRequestProgress(void* installer, std::int64_t, std::int64_t, std::int64_t,
                                 std::int64_t) {
  static_cast<const Installer*>(installer)->checkQuit();
  return 0;
}

int Installer::onDownloadProgress(void* installer, std::int64_t downloadTotal,
                                  std::int64_t downloaded, std::int64_t, std::int64_t) {
  auto* self = static_cast<Installer*>(installer);
  self->downloadedBytes_ = downloaded;
  self->status_.setProgress(downloaded, downloadTotal);
  self->checkQuit();
  return 0;
}

bool Installer::onExtractProgress(void* installer, std::uint64_t entryCount, std::uint64_t,
                                  std::int64_t totalBytes, std::int64_t bytesDone) {
  auto* self = static_cast<Installer*>(installer);
  self->extractedEntries_ = entryCount;
  self->extractedBytes_ = totalBytes;
  self->status_.setProgress(bytesDone, totalBytes);
  self->checkQuit();
  return true;
}

}  // namespace veltra
