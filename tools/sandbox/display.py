"""A private X server (Xvfb) for one test, and the few things a test does on
it: list top-level windows, read their pixels, answer a dialog with a key.

Windows are looked at through one lasting connection (xlib.py), which reads
UTF-8 window names, unlike `xdotool search --name`. Keys are sent with
xdotool; without a window manager a key goes nowhere until the window has the
focus, so every key press focuses its window first.
"""

import os
import re
import subprocess
import time
from dataclasses import dataclass

from xlib import Connection

# The X server's options, one a line, shared with the C++ tests' fixture
# (tests/support/xvfb_server.cpp); -displayfd and -screen are added here.
XVFB_OPTIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xvfb_arguments.txt")


def xvfb_options():
    with open(XVFB_OPTIONS) as source:
        return [line.rstrip("\n") for line in source if line.strip() and not line.startswith("#")]


@dataclass
class Window:
    id: int
    name: str
    width: int
    height: int
    dialog: bool

    def __repr__(self):
        return "Window(0x%x %r %dx%d%s)" % (self.id, self.name, self.width, self.height,
                                            " dialog" if self.dialog else "")


class Display:
    """Starts Xvfb on a display number it picks itself (-displayfd), so runs
    in parallel never race for one; or, given `existing` (":N"), uses that
    display as it is. Use as a context manager."""

    def __init__(self, width=1024, height=768, existing=None):
        self.size = "%dx%dx24" % (width, height)
        self.process = None
        self.number = None
        self.existing = existing
        self.connection = None

    def __enter__(self):
        if self.existing is not None:
            match = re.match(r"^:(\d+)(\.\d+)?$", self.existing)
            if not match:
                raise RuntimeError("only a local display (:N) can reach the sandbox: " + self.existing)
            self.number = int(match.group(1))
        else:
            self._start_xvfb()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.connection = Connection(self.name)
        if self.existing is None:
            # Keep the pointer off every window, so that no button is drawn
            # highlighted in a screenshot.
            self.xdotool("mousemove", "0", "0")
        return self

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end)] + xvfb_options() + ["-screen", "0", self.size],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    break
                number += byte
        if not number.strip():
            self.process.kill()
            self.process.wait()
            raise RuntimeError("Xvfb did not start")
        self.number = int(number)

    def __exit__(self, *exc):
        if self.connection is not None:
            self.connection.close()
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    @property
    def name(self):
        return ":%d" % self.number

    @property
    def socket(self):
        return "/tmp/.X11-unix/X%d" % self.number

    def xdotool(self, *args, timeout=3.0):
        """True when xdotool succeeded within `timeout` seconds. Bounded:
        `windowfocus --sync` waits as long as the focus has not arrived, and
        a watcher stuck there answers no dialog for the rest of the run."""
        try:
            return subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True,
                                  timeout=timeout).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def windows(self):
        """The viewable top-level windows, bottom first."""
        found = []
        for wid in self.connection.children():
            attributes = self.connection.attributes(wid)
            if attributes and attributes[0]:
                found.append(Window(wid, self.connection.name(wid), attributes[1], attributes[2],
                                    self.connection.is_dialog(wid)))
        return found

    def press(self, window, key):
        """Focuses the window, then sends the key to it. Keys go through the
        XTEST extension to the focused window: SDL ignores synthetic events
        sent to a window directly. Tries again, for a few seconds, when
        xdotool cannot connect or the focus does not arrive."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.xdotool("windowfocus", "--sync", str(window.id)) and self.xdotool("key", key):
                return True
            time.sleep(0.1)
        return False

    def image(self, window):
        """The window's pixels (xlib.RawImage), or None when it is gone."""
        return self.connection.image(window.id, window.width, window.height)

    def settled_image(self, window, interval=0.1, timeout=3.0):
        """The window's pixels once it has drawn itself: two reads `interval`
        apart that agree (or the last one when `timeout` passes first)."""
        deadline = time.monotonic() + timeout
        previous = self.image(window)
        while time.monotonic() < deadline:
            time.sleep(interval)
            current = self.image(window)
            if current is not None and current.same(previous):
                return current
            previous = current
        return previous

    def wait_for(self, predicate, timeout, interval=0.05):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in self.windows():
                if predicate(window):
                    return window
            time.sleep(interval)
        return None
