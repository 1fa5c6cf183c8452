#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/request_log.h"
#include "install/install_log.h"
#include "install/install_prompt.h"
#include "install/platform.h"
#include "install/zip_extractor.h"
#include "service/http_client.h"
#include "ui/compositor.h"
#include "ui/font_semi_bold.h"
#include "ui/icon.h"
#include "ui/progress_bar.h"

// Owns every resource of the installer process. Construction acquires
// nothing; run() brings up the media library and the window, then installs.
// The object's address is the user data of every callback it registers, so
// it must not move while the window exists.
class Installer {
 public:
  // The log goes to InstallLog::defaultPath() (read from HOME now).
  Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;
  // Releases everything in a fixed order: textures, renderer, window, then
  // the media library, before the members themselves go.
  ~Installer();

  // Start-up, then the installation. Throws a std::runtime_error with the
  // failure's text; every failure after the media library started has been
  // shown in an error box first.
  void run();

  // Draws the whole window once (icon, status line, bar), presents it, and
  // drains the event queue. Throws "Aborted" when a quit request is queued;
  // every drawing failure is tolerated by disabling the compositor.
  void renderFrame();
  // For a progress report: renderFrame when the last frame ended long enough
  // ago (or there was none), otherwise only the event queue is drained, so
  // that a quit request still throws "Aborted" at once.
  void renderProgressFrame();

  // The members are plain so that the callbacks the media library and the
  // transfers call back into (below) can reach them; declaration order is
  // construction order, and teardown relies on it.
  // First, so that it is there until the very end.
  InstallLog log;
  RequestLog requestLog{log};
  Compositor compositor;
  InstallPrompt prompt;
  Platform platform;
  ZipExtractor extractor;
  HttpClient client;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  // Texts from the launch service, shown in rotation on the status line.
  std::vector<std::string> messages;
  // SDL_GetTicks() at the last switch to a service message.
  std::uint32_t lastMessageSwitch = 0;
  // Whether a frame was drawn yet, and SDL_GetTicks() when the last one ended.
  bool framed = false;
  std::uint32_t lastFrameEnd = 0;
  std::u32string status;
  // What the last progress reports said (bytes so far, entries and bytes in
  // all), for the log.
  std::int64_t downloadedBytes = 0;
  std::uint64_t extractedEntries = 0;
  std::int64_t extractedBytes = 0;
  FontSemiBold font;
  ProgressBar progressBar;
  Icon icon96{Icon::Size::k96};
  Icon icon48{Icon::Size::k48};

 private:
  // Takes every queued event; throws "Aborted" at a quit request.
  void drainEvents();
  // Window, renderer, callbacks, compositor and close button.
  void startUp();
  // The installation itself: an existing installation started instead, or
  // registration, download, replacement of the bundle, launch.json, launch
  // and eject. Only the steps that may fail without harm are tolerated.
  void install();
  // Removes a partly or wholly unpacked release after a failure; never throws.
  void discardStagingDirectory(const std::string& stagingDirectory) noexcept;
};

// Window hit test: every point of the window drags it.
SDL_HitTestResult hitTest(SDL_Window* window, const SDL_Point* point, void* userData);

// Event filter: lets the compositor see each event as it is queued. Always
// keeps the event (returns 1).
int eventFilter(void* userData, SDL_Event* event);

// Progress of the download: fills the bar by downloaded / total and draws a
// frame when one is due (renderProgressFrame). Always returns 0; an abort
// leaves it as an exception.
int onDownloadProgress(void* userData, std::int64_t downloadTotal, std::int64_t downloaded,
                       std::int64_t uploadTotal, std::int64_t uploaded);

// Progress of the extraction: fills the bar by bytes done / total and draws
// a frame when one is due (renderProgressFrame). True (go on) whenever an
// installer is given.
bool onExtractProgress(void* userData, std::uint64_t entryCount, std::uint64_t entryIndex,
                       std::int64_t totalBytes, std::int64_t bytesDone);
