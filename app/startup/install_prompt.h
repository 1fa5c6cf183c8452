#pragma once

#include <SDL.h>

#include <optional>
#include <string>

#include "install/bundle_executable.h"

namespace veltra {

class Platform;

// Looks for a usable earlier installation and asks the user whether to start
// it or to reinstall. Changes nothing on disk.
class InstallPrompt {
 public:
  // The shape of SDL_ShowMessageBox, which shows the dialog.
  using ShowMessageBox = int (*)(const SDL_MessageBoxData* data, int* buttonId);

  // Returns the executable to start ("Open"/"Launch" chosen), or nothing
  // to go on installing ("Reinstall" chosen, or no launch.json in
  // `configDirectory`, in which case no dialog is shown). Throws the launch
  // configuration reader's failures, "Installation path is empty",
  // "Executable not found", "Executable is outside the bundle" (a path
  // that leaves the bundle, or a link on its way that does: never
  // started), findRunningCopies' failures and "Failed to show message
  // box: " + SDL's error text.
  std::optional<BundleExecutable> ask(const Platform& platform, SDL_Window* window,
                                      const std::string& configDirectory,
                                      ShowMessageBox show = &SDL_ShowMessageBox) const;
};

}  // namespace veltra
