"""Runs one end-to-end scenario: a private X server, a fresh sandbox with its
own test authority, the driver inside it (inside.py), and meanwhile, from
outside, screenshots of the installer window and answers to its dialogs.
What happened comes back as an Outcome that the scenario's checks read.

Exit statuses of the command line: 0 passed, 1 failed, 77 skipped (the
machine cannot make the sandbox).
"""

import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field

import launch_service
from display import Display
from sandbox import HOME, VOLUME, Authority, Sandbox, ca_bundle_path
from sandbox import sandbox_available  # noqa: F401  (the callers' name for it)

HERE = os.path.dirname(os.path.abspath(__file__))
# Shows one error box as the installer does (see reference_box.py).
REFERENCE_BOX = os.path.join(HERE, "reference_box.py")

SKIPPED = 77
INSTALLER_TITLE = "Veltra Installer"
PROMPT_TITLE = "Veltra is already installed"
WINDOW_SIZE = (500, 140)
SCREENSHOT_INTERVAL = 0.12
# A dialog key "signal+Return" has the driver send the run's signal (with
# "signal_when_exists": "/e2e/signal-request") while the dialog is open, then
# presses Return.
SIGNAL_FIRST = "signal+"


class Failed(Exception):
    pass


class Expect:
    """Collects failed expectations, so one run reports all of them."""

    def __init__(self):
        self.failures = []

    def true(self, condition, what):
        if not condition:
            self.failures.append(what)
        return bool(condition)

    def equal(self, actual, expected, what):
        return self.true(actual == expected, "%s: expected %r, got %r" % (what, expected, actual))


@dataclass
class Frame:
    run: int
    seconds: float
    path: str
    image: object


@dataclass
class Dialog:
    run: int
    kind: str
    path: str
    image: object
    key: str


@dataclass
class Outcome:
    """What a scenario left: the driver's results per run, the requests the
    service saw, the installer window's distinct frames, the dialogs met, and
    the per-run directories of the sandbox."""

    sandbox: object
    results: dict
    requests: list
    frames: list
    dialogs: list
    out_dir: str
    runs: list = field(init=False)

    def __post_init__(self):
        self.runs = self.results.get("runs", [])

    def path(self, inside):
        """The machine's path of a path inside the sandbox."""
        return self.sandbox.to_outside(inside)

    def read(self, inside):
        with open(self.path(inside), "rb") as source:
            return source.read()

    def exists(self, inside):
        return os.path.lexists(self.path(inside))

    def starts(self):
        """The product's start records: one list of argv per start."""
        record = self.path(HOME + "/veltra-started.txt")
        if not os.path.exists(record):
            return []
        with open(record) as source:
            return [line.rstrip("\n").split("\t") for line in source]

    def frames_of(self, run):
        return [f for f in self.frames if f.run == run]


def machine_state():
    """Fingerprints of the machine's own places a run must never touch."""
    home = os.path.expanduser("~")
    paths = ["/Applications", home + "/veltra-started.txt",
             home + "/Library/Application Support/veltra", "/etc/hosts", ca_bundle_path()]
    paths += sorted(glob.glob("/tmp/veltra-*")) + sorted(glob.glob("/tmp//veltra-*"))
    state = {}
    for path in paths:
        try:
            info = os.lstat(path)
            digest = None
            if os.path.isfile(path):
                with open(path, "rb") as source:
                    digest = hashlib.sha256(source.read()).hexdigest()
            state[path] = (info.st_mode, info.st_size, info.st_mtime_ns, digest)
        except FileNotFoundError:
            state[path] = None
    return state


def add_run_options(parser):
    """The options of a run of the installer on the sample release, which the
    demo and the end-to-end runner share; run_from(args) reads them back."""
    parser.add_argument("--build-dir", default="build/default")
    parser.add_argument("--out")
    parser.add_argument("--installer")
    parser.add_argument("--stage")
    parser.add_argument("--release")
    parser.add_argument("--hostile")


def run_from(args):
    """The build directory, the installer and the sample release that the
    options of add_run_options name, each found in the build without one."""
    build_dir = os.path.abspath(args.build_dir)
    installer = args.installer or os.path.join(build_dir, "app", "veltra-installer")
    return build_dir, installer, sample_release(build_dir, args.stage, args.release, args.hostile)


def sample_release(build_dir, stage=None, archive=None, hostile=None):
    """The sample release as a Harness takes it: the staged bundle, the
    release archive and the hostile archive, each the given path or, without
    one, what the build made in its tools/sample_release folder."""
    sample = os.path.join(build_dir, "tools", "sample_release")
    return {"stage": os.path.abspath(stage or os.path.join(sample, "stage")),
            "zip": os.path.abspath(archive or os.path.join(sample, "veltra-release.zip")),
            "hostile": os.path.abspath(hostile or os.path.join(sample, "veltra-hostile.zip"))}


class Harness:
    def __init__(self, build_dir, out_dir, installer, release):
        self.build_dir = os.path.abspath(build_dir)
        self.out_dir = os.path.abspath(out_dir)
        self.installer = os.path.abspath(installer)
        self.release = release  # {"stage": dir, "zip": path, "hostile": path}
        self.python = os.path.realpath(sys.executable)

    def host_paths(self):
        """What the driver inside reads from the machine: the checkout (the
        suite's scripts), the build, the installer, the release and python."""
        checkout = os.path.dirname(os.path.dirname(HERE))
        release = [os.path.dirname(p) for p in self.release.values() if p]
        return [checkout, self.build_dir, os.path.dirname(self.installer),
                os.path.dirname(self.python)] + release

    def run(self, scenario, display=None):
        """Runs the scenario on `display` (a private Xvfb when None) and
        returns its Outcome. Raises Failed when the run itself went wrong."""
        if display is None:
            with Display(*(scenario.screen or ())) as private:
                return self._run(scenario, private)
        return self._run(scenario, display)

    def _run(self, scenario, display):
        hosts = [launch_service.HOST, launch_service.DOWNLOAD_HOST, launch_service.PROXY_HOST]
        sandbox = Sandbox(os.path.join(self.out_dir, "sandbox"), hosts, display.socket,
                          self.host_paths()).create()
        inner_authority = sandbox.authority.inside(sandbox.io)

        if scenario.prepare:
            scenario.prepare(sandbox, self)

        service_dir = os.path.join(sandbox.io, "service")
        os.makedirs(service_dir)
        service = None
        log = None
        if scenario.service == "probe":
            argv, log = launch_service.probe_server_command(self.python, inner_authority,
                                                            service_dir, sandbox.to_inside)
            service = {"argv": argv, "log": log}
        elif scenario.service is not None:
            plan = scenario.service(self.release, service_dir)
            argv, log = launch_service.stand_in_command(self.build_dir, plan, inner_authority,
                                                        service_dir, sandbox.to_inside)
            service = {"argv": argv, "log": log}

        runs = []
        for run in scenario.runs:
            run = dict(run)
            if run["kind"] == "installer":
                run["program"] = self.installer
            runs.append(run)
        env = {"HOME": HOME, "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
               "LANG": "C.UTF-8", "DISPLAY": display.name, "TMPDIR": "/tmp"}
        env.update(sandbox.xdg_environment())
        env.update(scenario.env)
        # The sanitizers' settings of an instrumented build reach the installer,
        # with the suppressions for leaks inside system libraries.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        suppressions = "suppressions=" + os.path.join(HERE, "lsan.supp") + ":print_suppressions=0"
        env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), suppressions]))
        # Whole-program runs look for memory errors; leaks are the unit tests'
        # business. Under X, SDL may load the system's GL driver, whose
        # allocations (made below the dynamic loader, with no frames a
        # suppression could name) would otherwise end every run with status 1.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        xauthority = os.environ.get("XAUTHORITY", os.path.expanduser("~/.Xauthority"))
        if display.existing is not None and os.path.isfile(xauthority):
            shutil.copyfile(xauthority, os.path.join(sandbox.io, "Xauthority"))
            env["XAUTHORITY"] = sandbox.to_inside(os.path.join(sandbox.io, "Xauthority"))
        plan = {"env": env, "service": service, "runs": runs, "probe": scenario.probe,
                "proxy": scenario.proxy}
        with open(os.path.join(sandbox.io, "plan.json"), "w") as out:
            json.dump(plan, out, indent=2)

        before = machine_state()
        command = sandbox.command([self.python, os.path.join(HERE, "inside.py")],
                                  {"PATH": env["PATH"], "LANG": "C.UTF-8"})
        with open(os.path.join(self.out_dir, "sandbox.log"), "wb") as log_out:
            process = subprocess.Popen(command, stdout=log_out, stderr=subprocess.STDOUT)
            watcher = _Watcher(display, sandbox, scenario.dialog_keys, self.out_dir)
            thread = threading.Thread(target=watcher.watch, args=(process,), daemon=True)
            thread.start()
            try:
                process.wait(timeout=scenario.timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise Failed("the sandbox did not end within %d s" % scenario.timeout)
            finally:
                watcher.stop = True
                thread.join()
                sandbox.remove_mount_points()
        after = machine_state()
        changed = [path for path in before if before[path] != after.get(path)]
        changed += [path for path in after if path not in before]
        if changed:
            raise Failed("the run touched the machine's own files: " + ", ".join(changed))

        results_path = os.path.join(sandbox.io, "results.json")
        if not os.path.exists(results_path):
            with open(os.path.join(self.out_dir, "sandbox.log"), errors="replace") as source:
                raise Failed("the sandbox left no results:\n" + source.read())
        with open(results_path) as source:
            results = json.load(source)
        if results.get("error"):
            raise Failed("inside the sandbox: " + results["error"])
        requests = launch_service.read_requests(sandbox.to_outside(log)) if log else []
        frames = watcher.frames()
        outcome = Outcome(sandbox, results, requests, frames, watcher.dialogs, self.out_dir)
        check_error_boxes(display, outcome)
        return outcome


class _Watcher:
    """Screenshots the installer window and answers dialogs while the sandbox
    runs. The X server reuses window ids, so after answering a dialog the
    watcher waits for that window to go before it looks again: a window seen
    later under the same id is a new one."""

    def __init__(self, display, sandbox, keys, out_dir):
        self.display = display
        self.sandbox = sandbox
        self.keys = keys
        self.out_dir = out_dir
        self.stop = False
        self.shots = []
        self.dialogs = []
        self.started = time.monotonic()

    def current_run(self):
        try:
            with open(os.path.join(self.sandbox.io, "current-run")) as source:
                return int(source.read() or 0)
        except (OSError, ValueError):
            return 0

    def kind(self, window):
        if window.name == PROMPT_TITLE:
            return "prompt"
        if window.name == INSTALLER_TITLE:
            return "error" if window.dialog else "installer"
        return None

    def watch(self, process):
        # Dialogs left unanswered (no key for their kind), while they stay.
        unanswered = set()
        last_shot = 0.0
        while not self.stop and process.poll() is None:
            windows = self.display.windows()
            unanswered &= {(w.id, w.name) for w in windows}
            for window in windows:
                kind = self.kind(window)
                if kind == "installer" and time.monotonic() - last_shot >= SCREENSHOT_INTERVAL:
                    raw = self.display.image(window)
                    last_shot = time.monotonic()
                    if raw is not None:
                        self.shots.append((self.current_run(), last_shot - self.started, raw))
                elif kind in ("prompt", "error") and (window.id, window.name) not in unanswered:
                    if not self.answer(window, kind):
                        unanswered.add((window.id, window.name))
            time.sleep(0.03)

    def answer(self, window, kind):
        """Screenshots the dialog and presses its key, then waits for it to
        go. False when the scenario has no key for it."""
        run = self.current_run()
        raw = self.display.settled_image(window)
        image = raw.decode() if raw is not None else None
        path = os.path.join(self.out_dir, "%s-%d.png" % (kind, len(self.dialogs)))
        if image:
            image.write_png(path)
        # "prompt@2" answers the prompt of run 2 only; "prompt" any other.
        key = self.keys.get("%s@%d" % (kind, run), self.keys.get(kind))
        if key and key.startswith(SIGNAL_FIRST):
            # The run's signal first, while the dialog is open (the driver
            # sends it when the request file appears), then the key.
            key = key[len(SIGNAL_FIRST):]
            sent = os.path.join(self.sandbox.io, "signal-sent")
            request = os.path.join(self.sandbox.io, "signal-request")
            for stale in (sent, request):
                if os.path.exists(stale):
                    os.unlink(stale)
            with open(request, "w") as out:
                out.write(str(run))
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not _holds(sent, str(run)):
                time.sleep(0.02)
            # The handler runs at once; a moment more for good measure.
            time.sleep(0.2)
        if key and self.display.press(window, key):
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and any(
                    (w.id, w.name) == (window.id, window.name) for w in self.display.windows()):
                time.sleep(0.02)
        self.dialogs.append(Dialog(run, kind, path if image else None, image, key))
        return key is not None

    def frames(self):
        """The distinct frames, written as PNG files in order."""
        frames = []
        previous = None
        directory = os.path.join(self.out_dir, "frames")
        os.makedirs(directory, exist_ok=True)
        for run, seconds, raw in self.shots:
            if raw.same(previous):
                continue
            previous = raw
            image = raw.decode()
            path = os.path.join(directory, "run%d-frame%03d.png" % (run, len(frames)))
            image.write_png(path)
            frames.append(Frame(run, seconds, path, image))
        return frames


def _holds(path, text):
    try:
        with open(path) as source:
            return source.read() == text
    except OSError:
        return False


def check_error_boxes(display, outcome):
    """Gives each error box the text it showed, when that text is the
    standard error line of its run: a reference box with that text is drawn
    on the same display and compared pixel for pixel."""
    for dialog in outcome.dialogs:
        dialog.text = None
        if dialog.kind != "error" or dialog.image is None or dialog.run >= len(outcome.runs):
            continue
        result = outcome.runs[dialog.run]
        # The run's own line, or that of a second installer started beside it.
        texts = [result["stderr"].rstrip("\n")]
        if result.get("second"):
            texts.append(result["second"]["stderr"].rstrip("\n"))
        for text in filter(None, texts):
            if _reference_box_matches(display, text, dialog.image):
                dialog.text = text
                break


def _reference_box_matches(display, text, image):
    """Whether an error box showing `text`, drawn on the same display, looks
    exactly like `image`."""
    env = dict(display.env, LANG="C.UTF-8")
    box = subprocess.Popen([sys.executable, REFERENCE_BOX, text],
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = display.wait_for(lambda w: w.name == INSTALLER_TITLE and w.dialog, 10)
        if window is None:
            return False
        raw = display.settled_image(window)
        display.press(window, "Return")
        return raw is not None and raw.decode().same_pixels(image)
    finally:
        try:
            box.wait(timeout=5)
        except subprocess.TimeoutExpired:
            box.kill()
            box.wait()
