#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace veltra {

// A private X server (Xvfb) on a display number the server picks itself
// among the free ones, so parallel tests never share one. Stopped and
// reaped when the object goes.
class XvfbServer {
 public:
  // Starts the server and waits until it accepts connections. Throws
  // std::runtime_error when it cannot be started.
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", the value for DISPLAY.
  const std::string& display() const { return display_; }

  // Ids of the top-level windows whose name (WM_NAME or _NET_WM_NAME, read
  // with xprop) is `title`. Found through the window tree, because
  // `xdotool search --name` does not read UTF-8 names.
  std::vector<std::string> windowsNamed(const std::string& title) const;

  // Gives the window the keyboard focus (there is no window manager to do
  // it), then types `keys` into it with xdotool.
  void sendKeys(const std::string& window, const std::string& keys) const;

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

}  // namespace veltra
