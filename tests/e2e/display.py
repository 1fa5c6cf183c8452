"""A private X server (Xvfb) for one test, and the few things a test does on
it: list top-level windows, answer a dialog with a key, dump a window.

Windows are found with `xwininfo`, which reads UTF-8 window names, because
`xdotool search --name` does not. Without a window manager a key goes nowhere
until the window has the focus, so every key press focuses its window first.
"""

import os
import re
import subprocess
import time

from xwd import read_xwd

_CHILD = re.compile(r'^\s+(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)):.*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)')


class Window:
    def __init__(self, wid, name, width, height):
        self.id = wid
        self.name = name
        self.width = width
        self.height = height

    def __repr__(self):
        return "Window(%s %r %dx%d)" % (self.id, self.name, self.width, self.height)


class Display:
    """Starts Xvfb on a display number it picks itself (-displayfd), so runs
    in parallel never race for one. Use as a context manager."""

    def __init__(self, width=1024, height=768, existing=None):
        self.size = "%dx%dx24" % (width, height)
        self.process = None
        self.number = None
        self.existing = existing

    def __enter__(self):
        if self.existing is not None:
            # A display of the machine's (":N" or ":N.S"): used as it is.
            match = re.match(r"^:(\d+)(\.\d+)?$", self.existing)
            if not match:
                raise RuntimeError("only a local display (:N) can reach the sandbox: " + self.existing)
            self.number = int(match.group(1))
            self.env = dict(os.environ, DISPLAY=self.name)
            return self
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", self.size],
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
        self.env = dict(os.environ, DISPLAY=self.name)
        # Keep the pointer off every window, so that no button is drawn
        # highlighted in a screenshot.
        self.xdotool("mousemove", "0", "0")
        return self

    def __exit__(self, *exc):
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

    def _run(self, argv, check=True):
        return subprocess.run(argv, env=self.env, capture_output=True, check=check)

    def xdotool(self, *args):
        return self._run(["xdotool"] + list(args), check=False).returncode == 0

    def windows(self):
        """The mapped top-level windows, in stacking order."""
        result = self._run(["xwininfo", "-root", "-children"], check=False)
        found = []
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            match = _CHILD.match(line)
            if match and self.is_viewable(match.group(1)):
                found.append(Window(match.group(1), match.group(2) or "", int(match.group(3)),
                                    int(match.group(4))))
        return found

    def is_viewable(self, wid):
        result = self._run(["xwininfo", "-id", wid], check=False)
        return b"Map State: IsViewable" in result.stdout

    def press(self, window, key):
        """Focuses the window, then sends the key to it."""
        # Keys go through the XTEST extension to the focused window: SDL
        # ignores synthetic events sent to a window directly.
        self.xdotool("windowfocus", "--sync", window.id)
        return self.xdotool("key", key)

    def dump(self, window):
        """The window's pixels as raw xwd output, or None when it is gone."""
        result = self._run(["xwd", "-silent", "-id", window.id], check=False)
        return result.stdout if result.returncode == 0 and result.stdout else None

    def screenshot(self, window, path):
        data = self.dump(window)
        if data is None:
            return None
        image = read_xwd(data)
        image.write_png(path)
        return image

    def wait_for(self, predicate, timeout, interval=0.05):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in self.windows():
                if predicate(window):
                    return window
            time.sleep(interval)
        return None
