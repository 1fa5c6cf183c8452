"""The end-to-end scenarios: what each sets up, runs and expects.

Each scenario runs the real installer in a fresh sandbox (see
tools/sandbox/sandbox.py) against a launch service answering as its plan
says, and checks what a user and the machine would see: the exit status, the
standard error line and the error box that showed it, the files on disk, the
requests the service saw, and the installer window's frames.
"""

import calendar
import io
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import time
import zipfile
import zlib

import launch_service
from harness import REFERENCE_BOX
from sandbox import HOME, VOLUME
from scenario import BUNDLE, CONFIG_DIR, LAUNCH_JSON, LOG, Scenario, installer_run, plan, tree

PRODUCT = BUNDLE + "//Contents/MacOS/Veltra"  # location, separator, executable
USER_AGENT_SUFFIX = "/Veltra/darwin-x64"
VERSION = "2.4.1"

# The status line in the window's own coordinates: the text's baseline is at
# y 71 and it starts at x 103, drawn at 16 pixels.
STATUS_AREA = (100, 52, 380, 26)
SHORT_TEXT = 40  # pixels: "Hi" is well below, "Connecting..." far above


def failing_installer_run(**options):
    # Long enough to see that the volume stays: a detach would come right
    # after the exit.
    return installer_run(eject_watch=2.0, **options)


# --- archives made from the sample release ------------------------------------

BULK_FILES = 1200


LARGE_ENTRY = "Contents/Resources/large.bin"
LARGE_ENTRY_BYTES = 160 * 1024 * 1024


def large_entry_archive(release, work_dir):
    """The release with one more file of LARGE_ENTRY_BYTES zero bytes: a
    small download whose extraction spends a while inside a single entry."""
    path = os.path.join(work_dir, "veltra-large.zip")
    shutil.copyfile(release["zip"], path)
    with zipfile.ZipFile(path, "a", compression=zipfile.ZIP_DEFLATED) as archive:
        with archive.open(LARGE_ENTRY, "w", force_zip64=True) as entry:
            block = bytes(1024 * 1024)
            for _ in range(LARGE_ENTRY_BYTES // len(block)):
                entry.write(block)
    return path


def unstreamable(make):
    """The archive `make` makes, rewritten behind a shell stub, as a
    self-extracting archive has one: the stream cannot follow it, so the
    installer unpacks it whole once it is downloaded."""
    def made(release, work_dir):
        source = make(release, work_dir)
        path = os.path.join(work_dir, "stub-" + os.path.basename(source))
        with open(path, "wb") as out:
            out.write(b"#!/bin/sh\nexit 0\n")
        with zipfile.ZipFile(source) as original, zipfile.ZipFile(path, "a") as archive:
            for info in original.infolist():
                with original.open(info) as data, archive.open(info, "w", force_zip64=True) as copy:
                    shutil.copyfileobj(data, copy, 1024 * 1024)
        return path
    return made


def bulky_archive(release, work_dir):
    """The release with BULK_FILES more files of 4 KiB of random bytes, so
    that its extraction takes a while."""
    path = os.path.join(work_dir, "veltra-bulky.zip")
    shutil.copyfile(release["zip"], path)
    with zipfile.ZipFile(path, "a", compression=zipfile.ZIP_DEFLATED) as archive:
        for index in range(BULK_FILES):
            archive.writestr("Contents/Resources/bulk/%04d.bin" % index, os.urandom(4096))
    return path


DAMAGED_ENTRY = "Contents/MacOS/Veltra"  # the last entry


def damaged_archive(release, work_dir):
    """The release with a wrong checksum for its last entry, in
    both of the places a zip file keeps it."""
    path = os.path.join(work_dir, "veltra-damaged.zip")
    data = bytearray(open(release["zip"], "rb").read())
    with zipfile.ZipFile(release["zip"]) as archive:
        crc = struct.pack("<I", archive.getinfo(DAMAGED_ENTRY).CRC)
    places = [i for i in range(len(data) - 3) if data[i:i + 4] == crc]
    assert len(places) == 2, "the checksum of %s is in %d places" % (DAMAGED_ENTRY, len(places))
    for place in places:
        data[place] ^= 0xFF
    with open(path, "wb") as out:
        out.write(data)
    return path


def archive_tree(archive, work_dir):
    """tree() of what unzip makes of `archive`."""
    target = os.path.join(work_dir, "unzipped-" + os.path.basename(archive))
    if not os.path.isdir(target):
        subprocess.run(["unzip", "-q", archive, "-d", target], check=True)
    return tree(target)


# --- what is expected on disk ----------------------------------------------

def launch_json_text(agent, channel="stable", version=VERSION):
    """The launch configuration the installer writes: six members in key
    order, four-space indentation, a newline at the end."""
    members = [("channel", channel), ("executable", "Contents/MacOS/Veltra"), ("id", agent),
               ("location", "/Applications/Veltra.app/"), ("platform", "darwin-x64"),
               ("version", version)]
    lines = ['    %s: %s' % (json.dumps(k), json.dumps(v, ensure_ascii=False)) for k, v in members]
    return "{\n" + ",\n".join(lines) + "\n}\n"


def expect_bundle_is_release(outcome, expect, release):
    installed = tree(outcome.path(BUNDLE))
    staged = tree(release["stage"])
    expect.equal(sorted(installed), sorted(staged), "entries of the installed bundle")
    for path, entry in staged.items():
        if path in installed:
            expect.true(installed[path] == entry, "installed %s: expected %s %s, got %s %s"
                        % (path, entry[0], _mode(entry), installed[path][0], _mode(installed[path])))
    # The modes that matter, spelled out in case unpacking itself went wrong.
    for path, mode in (("Contents/MacOS/Veltra", 0o755), ("Contents/Resources/license.key", 0o600),
                       ("Contents/Helpers/veltra-updater", 0o700), ("Contents/Info.plist", 0o644)):
        entry = installed.get(path, ("missing", None, None))
        expect.equal(_mode(entry), oct(mode), "mode of " + path)
    expect.equal(installed.get("Contents/Frameworks/VeltraCore.framework/Versions/Current"),
                 ("link", "A", None), "the framework's Current link")


def _mode(entry):
    return oct(entry[1]) if isinstance(entry[1], int) else repr(entry[1]) if entry[1] else entry[0]


def expect_launch_json(outcome, expect, agent=None):
    """launch.json byte for byte; returns the agent id it holds."""
    if not expect.true(outcome.exists(LAUNCH_JSON), "launch.json was written"):
        return None
    text = outcome.read(LAUNCH_JSON).decode("utf-8", "replace")
    try:
        stored = json.loads(text).get("id")
    except ValueError:
        stored = None
    expect.true(isinstance(stored, str) and stored, "launch.json holds an agent id")
    if agent is not None:
        expect.equal(stored, agent, "the agent id in launch.json")
    expect.equal(text, launch_json_text(stored or ""), "launch.json")
    expect.equal(sorted(os.listdir(outcome.path(CONFIG_DIR))), ["launch.json"],
                 "the configuration directory after an installation")
    return stored


def expect_success(outcome, expect, run=0):
    result = outcome.runs[run]
    expect.equal(result["status"], 0, "exit status of run %d" % run)
    expect.equal(result["stderr"], "", "standard error of run %d" % run)
    detached = result.get("volume_detached_after")
    # The detach job waits for the installer (which runs from the volume) to
    # exit, however slow an instrumented build makes its teardown: so the
    # volume must outlive the installer and then go within a few seconds.
    expect.equal(result.get("volume_gone_while_running"), None,
                 "the volume stays while run %d runs" % run)
    expect.true(detached is not None and 0.0 <= detached <= 3.5,
                "the volume detaches after the exit of run %d, within seconds (after %s s)"
                % (run, detached))


def expect_failure(outcome, expect, line, run=0):
    """Exit 1, the line on standard error, the same text in the error box,
    and the volume still mounted."""
    result = outcome.runs[run]
    expect.equal(result["status"], 1, "exit status of run %d" % run)
    expect.equal(result["stderr"], line + "\n", "standard error of run %d" % run)
    boxes = [d for d in outcome.dialogs if d.kind == "error" and d.run == run]
    if expect.equal(len(boxes), 1, "error boxes shown in run %d" % run):
        expect.equal(boxes[0].text, line, "the text of the error box (%s)" % boxes[0].path)
    expect.equal(result.get("volume_detached_after"), None, "the volume stays mounted after a failure")


def expect_requests(outcome, expect, expected, start=0, end=None, installer=True):
    """The service's requests from index `start` up to `end`: (method, path,
    query) each; a query of None is not compared. Every request carries the
    installer's user agent, and a POST an empty body."""
    seen = outcome.requests[start:end]
    expect.equal(len(seen), len(expected), "number of requests to the service (%s)"
                 % [(r["method"], r["path"], r["query"]) for r in seen])
    for index, (request, (method, path, query)) in enumerate(zip(seen, expected)):
        expect.equal(request["method"], method, "method of request %d" % (start + index))
        if path is not None:
            expect.equal(request["path"], path, "path of request %d" % (start + index))
        if query is not None:
            expect.equal(request["query"], query, "query of request %d" % (start + index))
        expect.true(not installer or request["user_agent"].endswith(USER_AGENT_SUFFIX),
                    "user agent of request %d: %r" % (start + index, request["user_agent"]))
        if method == "POST":
            expect.equal(request["body_length"], 0, "body length of request %d" % (start + index))
        # The installer's header lines on every request, the archive's too.
        if installer:
            expect.equal(request.get("headers"), ("application/json", "application/json", "utf-8"),
                         "Accept, Content-Type and charset of request %d" % (start + index))


FRESH_REQUESTS = [
    ("POST", "/v1/launch/install", "platform=darwin-x64"),
    ("GET", "/v1/launch/version-info", "channel=stable&platform=darwin-x64&version=" + VERSION),
    ("GET", "/v1/launch/messages", "platform=darwin-x64"),
    ("GET", None, None),  # the archive, wherever the service keeps it
]


def expect_window_shown(outcome, expect, run=0):
    frames = outcome.frames_of(run)
    expect.true(frames, "the installer window showed in run %d" % run)
    for frame in frames[:1]:
        expect.equal((frame.image.width, frame.image.height), (500, 140), "window size")


# --- what the status line shows ---------------------------------------------

def status_crop(frame):
    return frame.image.crop(*STATUS_AREA)


def ink_width(image):
    """Width of the columns holding text: pixels that differ from the
    background, taken from the right end of the area."""
    background = image.pixel(image.width - 1, image.height // 2)
    columns = [x for x in range(image.width)
               if any(image.pixel(x, y) != background for y in range(image.height))]
    return columns[-1] - columns[0] + 1 if columns else 0


# --- setting up earlier installations ----------------------------------------

def previous_bundle(sandbox, harness, launch_json=None, extra_config=None, marked=False, bulk=0):
    """An earlier installation made outside the installer: the release
    unpacked by Info-ZIP's unzip, and optionally a launch.json. A `marked`
    bundle also holds PREVIOUS_MARKER, and `bulk` small files more, so that
    it differs from every release and takes a while to delete. Its tree()
    is kept as sandbox.previous."""
    target = os.path.join(sandbox.applications, "Veltra.app")
    os.makedirs(target)
    subprocess.run(["unzip", "-q", harness.release["zip"], "-d", target], check=True)
    if marked:
        with open(os.path.join(target, PREVIOUS_MARKER), "w") as out:
            out.write("from the previous installation\n")
        os.chmod(os.path.join(target, PREVIOUS_MARKER), 0o640)
    if bulk:
        os.makedirs(os.path.join(target, "Contents/Resources/old"))
        for index in range(bulk):
            with open(os.path.join(target, "Contents/Resources/old/%05d" % index), "w") as out:
                out.write("old %d\n" % index)
    sandbox.previous = tree(target)
    config = sandbox.to_outside(CONFIG_DIR)
    os.makedirs(config)
    if launch_json is not None:
        with open(os.path.join(config, "launch.json"), "w") as out:
            out.write(launch_json)
    for name, text in (extra_config or {}).items():
        with open(os.path.join(config, name), "w") as out:
            out.write(text)


PREVIOUS_MARKER = "Contents/Resources/previous.txt"
INSTALL_SWAP = "/Applications/.Veltra.app.new"


def expect_tree(actual, expected, what, expect):
    """Two tree()s are equal; the message names the paths that differ."""
    differing = sorted(p for p in set(actual) | set(expected) if actual.get(p) != expected.get(p))
    expect.equal(differing[:5], [], what + ": paths that differ (first five)")


def expect_previous_kept(outcome, expect, launch_json=None):
    """The previous bundle as it was (modes, links, contents), the whole
    configuration directory as it was, and no swap folder."""
    expect_tree(tree(outcome.path(BUNDLE)), outcome.sandbox.previous, "the previous bundle", expect)
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), ["Veltra.app"],
                 "/Applications (no swap folder left)")
    expect.equal(sorted(os.listdir(outcome.path(CONFIG_DIR))),
                 sorted(["launch.json"] + list(KEPT_CONFIG)), "the configuration directory")
    expect.equal(outcome.read(LAUNCH_JSON).decode(), launch_json or PREVIOUS_LAUNCH_JSON,
                 "the previous launch.json")
    for name, text in KEPT_CONFIG.items():
        expect.equal(outcome.read(CONFIG_DIR + "/" + name).decode(), text,
                     "the previous configuration file " + name)


def expect_previous_untouched(outcome, expect, release, launch_json=None, extra_config=None):
    expect_bundle_is_release(outcome, expect, release)
    if launch_json is not None:
        expect.equal(outcome.read(LAUNCH_JSON).decode(), launch_json, "the previous launch.json")
    for name, text in (extra_config or {}).items():
        path = CONFIG_DIR + "/" + name
        expect.true(outcome.exists(path) and outcome.read(path).decode() == text,
                    "the previous configuration file " + name)
    expect.equal(outcome.starts(), [], "product starts")


# --- the scenarios ------------------------------------------------------------

def check_sandbox(outcome, expect, release):
    probe = outcome.results["probe"]
    expect.equal(sorted(set(probe["mount_points"])),
                 sorted(["/Applications", "/tmp", HOME, VOLUME, "/etc/hosts"]),
                 "the sandbox's own mounts")
    for inside in ("/Applications", "/tmp", HOME):
        expect.true(os.path.exists(outcome.path(inside + "/.e2e-probe")),
                    "a file written to %s inside lands in the run's directory" % inside)
    expect.equal(probe["root_writable"], False, "the machine's file system is read-only inside")
    expect.equal(probe["interfaces"], ["lo"], "network interfaces inside")
    expect.equal(probe["host_address"], "127.0.0.1", launch_service.HOST + " inside")
    with open(outcome.sandbox.authority.ca_cert) as source:
        expect.equal(probe["ca_bundle_content"], source.read(),
                     "the default CA bundle inside holds the test authority only")
    expect.equal(probe["ca_directory"], [os.path.basename(probe["ca_bundle"])],
                 "the CA directory inside holds the bundle only")
    curl = outcome.runs[0]
    expect.equal((curl["status"], curl["stdout"], curl["stderr"]), (0, '{"probe": "ok"}', ""),
                 "curl without --cacert reaches the loopback service by its name")
    expect_requests(outcome, expect, [("GET", "/v1/probe", "from=curl")], installer=False)
    expect.equal(probe["umount"], [0, "", False], "umount of the volume inside")
    # The error box machinery: found, answered, and its text read.
    expect.equal([(d.kind, d.run) for d in outcome.dialogs], [("error", 1), ("error", 2)],
                 "error boxes met")
    if len(outcome.dialogs) == 2:
        expect.equal(outcome.dialogs[0].text, "Download failed: Aborted",
                     "the text read from an error box")
        expect.equal(outcome.dialogs[1].text, None,
                     "a box whose text differs from its standard error line is not taken")
    expect.equal([r["status"] for r in outcome.runs[1:3]], [0, 0], "both boxes were answered")
    # The installer window's frames: captured, at the window's size, with
    # the pixels drawn.
    frames = outcome.frames_of(3)
    if expect.true(frames, "frames of a window like the installer's"):
        image = frames[-1].image
        expect.equal((image.width, image.height), (500, 140), "size of the captured frame")
        expect.equal(image.pixel(250, 70), (32, 96, 160), "a pixel of the captured frame")
        expect.true(os.path.exists(frames[-1].path), "the frame is saved as PNG")


def box_command(shown, written):
    script = 'python3 "$1" "$2" && printf "%s\\n" "$3" >&2'
    return {"kind": "command", "timeout": 30,
            "argv": ["/bin/sh", "-c", script, "box", REFERENCE_BOX, shown, written]}


SERVICE_CLIENT = """set -e
base=https://%s/v1/launch
curl -sS --fail -X POST -d '' "$base/install?platform=darwin-x64" > /tmp/install.json
curl -sS --fail "$base/version-info?channel=stable&platform=darwin-x64&version=%s" > /tmp/version.json
url=$(python3 -c 'import json; print(json.load(open("/tmp/version.json"))["url"])')
curl -sS --fail -o /tmp/release.zip "$url"
""" % (launch_service.HOST, VERSION)


def check_launch_service(outcome, expect, release):
    run = outcome.runs[0]
    expect.equal((run["status"], run["stderr"]), (0, ""), "the requests of the installer, by curl")
    try:
        registration = json.loads(outcome.read("/tmp/install.json"))
    except (OSError, ValueError):
        registration = {}
    expect.equal(sorted(registration), ["agent", "channel", "version"], "the registration's members")
    expect.equal((registration.get("channel"), registration.get("version")), ("stable", VERSION),
                 "the release offered")
    with open(release["zip"], "rb") as source:
        expect.true(outcome.exists("/tmp/release.zip") and outcome.read("/tmp/release.zip") ==
                    source.read(), "the archive served is the sample release")
    expect_requests(outcome, expect, [
        ("POST", "/v1/launch/install", "platform=darwin-x64"),
        ("GET", "/v1/launch/version-info", "channel=stable&platform=darwin-x64&version=" + VERSION),
        ("GET", "/releases/" + os.path.basename(release["zip"]), "")], installer=False)


LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z Veltra Installer \d+\.\d+: (.*)$")


# What the window's thread writes when the window opens, on a system without
# a native windowing toolkit; it interleaves with the installation's lines.
WINDOW_CHROME_EVENTS = [
    "Failed to enable compositor: Failed to get window handle: this system has no native "
    "windowing toolkit",
    "Failed to disable window close: Failed to get window handle: this system has no native "
    "windowing toolkit"]


def installation_events(outcome, expect):
    """log_events without the window's own lines, which are checked to be
    there once each."""
    events = log_events(outcome)
    expect.equal([e for e in events if e in WINDOW_CHROME_EVENTS], WINDOW_CHROME_EVENTS,
                 "the window's tolerated failures in the log")
    return [e for e in events if e not in WINDOW_CHROME_EVENTS]


def log_events(outcome):
    """The events of the installer's log, with counts, sizes and times shown
    as N, or the lines that are not log lines."""
    if not outcome.exists(LOG):
        return ["no log"]
    events = []
    for line in outcome.read(LOG).decode("utf-8", "replace").splitlines():
        match = LOG_LINE.match(line)
        events.append(re.sub(r"\d+(\.\d+)? (bytes|s|MB/s|entries|frames)\b", r"N \2", match.group(1))
                      if match else "bad: " + line)
    return events


QUIT_LIMIT = 0.1  # seconds from the quit request to the end of the installation


def log_time(outcome, event):
    """The time (seconds since the epoch) of the first log line whose event
    starts with `event`, or None."""
    if not outcome.exists(LOG):
        return None
    for line in outcome.read(LOG).decode("utf-8", "replace").splitlines():
        match = LOG_LINE.match(line)
        if match and match.group(1).startswith(event):
            stamp, fraction = line.split(" ")[0].rstrip("Z").split(".")
            return calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%S")) + int(fraction) / 1000
    return None


def window_busy(outcome):
    """The longest time the window's thread left its events unread after
    its first frame, as the log tells it (0 when it does not)."""
    if not outcome.exists(LOG):
        return 0.0
    found = re.search(r"events unread for at most ([\d.]+) s",
                      outcome.read(LOG).decode("utf-8", "replace"))
    return float(found.group(1)) if found else 0.0


def expect_quick_quit(outcome, expect, run=0):
    """The installation ended (its failure logged) within QUIT_LIMIT of the
    quit request, which the signal SIGTERM makes. The failure is logged by
    the window's thread once the installation's thread has stopped; on a
    loaded machine (two sanitizer suites at once) that thread may itself be
    kept from running for a while, which the log measures and the benchmark
    holds to account, so that time is allowed on top."""
    sent = outcome.runs[run].get("signal_sent_at")
    failed = log_time(outcome, "failed: ")
    if expect.true(sent is not None and failed is not None, "a signal sent and a failure logged"):
        # The log keeps milliseconds: one more for its rounding down.
        limit = QUIT_LIMIT + window_busy(outcome) + 0.001
        expect.true(failed - sent <= limit,
                    "the installation ended %.3f s after the quit request (at most %.3f s)"
                    % (failed - sent, limit))


def check_quit(line):
    def check(outcome, expect, release):
        check_kept_after(line)(outcome, expect, release)
        expect_quick_quit(outcome, expect)
    return check


def check_fresh_install(outcome, expect, release):
    expect_success(outcome, expect)
    expect.equal(installation_events(outcome, expect), [
        "start",
        "installing: no existing installation",
        "proxy for %s: none" % launch_service.HOST,
        "request POST https://%s/v1/launch/install?platform=darwin-x64: status 200, N bytes in N s"
        % launch_service.HOST,
        "request GET https://%s/v1/launch/version-info?channel=stable&platform=darwin-x64&"
        "version=%s: status 200, N bytes in N s" % (launch_service.HOST, VERSION),
        "request GET https://%s/v1/launch/messages?platform=darwin-x64: status 200, N bytes in N s"
        % launch_service.HOST,
        "request GET https://%s/releases/%s: status 200, N bytes in N s"
        % (launch_service.HOST, os.path.basename(release["zip"])),
        "downloaded N bytes in N s (N MB/s)",
        "extracted N entries, N bytes in N s",
        "This system has no code signing, so the downloaded application's signature was not "
        "checked",
        "replaced /Applications/Veltra.app/",
        "launched " + PRODUCT,
        "volume detach scheduled",
        "window: first frame after N s, then events unread for at most N s; N frames, N s of CPU",
        "finished"], "the log")
    expect_bundle_is_release(outcome, expect, release)
    expect_launch_json(outcome, expect)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                 "the temporary directory after the installation (archive removed)")
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts (no arguments)")
    expect_requests(outcome, expect, FRESH_REQUESTS)
    expect_window_shown(outcome, expect)
    expect.equal(outcome.dialogs, [], "dialogs")


def check_reinstall_escape(outcome, expect, release):
    expect_success(outcome, expect, 0)
    first = outcome.runs[0].get("requests_after", 0)
    stored = json.loads(outcome.read(LAUNCH_JSON)).get("id") if outcome.exists(LAUNCH_JSON) else None
    expect_success(outcome, expect, 1)
    expect.equal([(d.kind, d.run, d.key) for d in outcome.dialogs], [("prompt", 1, "Escape")],
                 "dialogs")
    expect_requests(outcome, expect, FRESH_REQUESTS, end=first)
    expect_requests(outcome, expect, [
        ("POST", "/v1/launch/reinstall", None),
        ("GET", "/v1/launch/version-info", None),
        ("GET", "/v1/launch/messages", None),
        ("GET", None, None)], start=first)
    if len(outcome.requests) > first:
        expect.true(outcome.requests[first]["query"].startswith("agent="),
                    "re-registration sends the stored agent")
    agent = expect_launch_json(outcome, expect)
    expect.true(agent is not None, "launch.json after the reinstallation")
    expect.true(stored is not None, "launch.json after the first installation")
    expect_bundle_is_release(outcome, expect, release)
    expect.equal(outcome.starts(), [[PRODUCT], [PRODUCT]], "product starts")
    expect_window_shown(outcome, expect, 1)
    # The log tells the re-registration but never the agent it names.
    log = outcome.read(LOG).decode("utf-8", "replace") if outcome.exists(LOG) else ""
    expect.true(stored and stored not in log, "the agent identifier stays out of the log")
    expect.true("installing again" in log, "the log tells that the user chose to reinstall")
    expect.true("/v1/launch/reinstall?agent=...&platform=darwin-x64: status 200" in log,
                "the log shows the re-registration without the agent")


def check_existing_return(outcome, expect, release):
    expect_success(outcome, expect, 0)
    expect_success(outcome, expect, 1)
    expect.equal([(d.kind, d.run, d.key) for d in outcome.dialogs], [("prompt", 1, "Return")],
                 "dialogs")
    expect.equal(outcome.runs[1].get("requests_after"), outcome.runs[0].get("requests_after"),
                 "requests during the second run")
    expect.equal(outcome.frames_of(1), [], "frames of the installer window in the second run")
    expect.equal(outcome.starts(), [[PRODUCT], [PRODUCT]], "product starts")
    expect_launch_json(outcome, expect)


# Cut inside the agent identifier: the JSON library's message quotes what it
# read last, which is then the identifier.
BROKEN_AGENT = "agent-from-a-broken-file"
BROKEN_LAUNCH_JSON = '{"channel": "stable", "id": "' + BROKEN_AGENT


def check_broken_launch_json(outcome, expect, release):
    expect_success(outcome, expect)
    expect.equal(outcome.dialogs, [], "dialogs")
    expect_requests(outcome, expect, FRESH_REQUESTS)
    agent = expect_launch_json(outcome, expect)
    expect.true(agent != BROKEN_AGENT, "a new agent was registered")
    expect_bundle_is_release(outcome, expect, release)
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts")
    # The log tells that the file could not be read, and where, never what
    # it holds.
    log = outcome.read(LOG).decode("utf-8", "replace") if outcome.exists(LOG) else ""
    expect.true(BROKEN_AGENT not in log, "the agent identifier stays out of the log")
    for prefix in ("Existing installation is broken: ", "Failed to reinstall: "):
        expect.true(re.search("^%sparse error 101 at byte \\d+$" % re.escape(prefix),
                              "\n".join(log_events(outcome)), re.M),
                    "the log tells the parse error and its position: %s..." % prefix)


# The sample release (about 290 kB) then takes about 5 s to download.
SLOW = {"slowMs": 70, "chunkBytes": 4096}
# About 100 KB/s: on loopback the whole installation is over before the
# window's first frame; on this link the window shows for a few seconds.
PACED = {"slowMs": 150, "chunkBytes": 16384}
HTML_PAGE = "<html><body><h1>%s</h1></body></html>"


def texted_frames(outcome, run=0):
    """The frames whose status line holds text. A window's first look can be
    its bare background: a frame presented before the window was mapped is
    not kept by the X server."""
    return [f for f in outcome.frames_of(run) if ink_width(status_crop(f)) > 0]


PADDING_BYTES = 2 * 1000 * 1000
# 2 KB every 10 ms: some 200 kB/s, a report far more often than the bar
# moves by a point.
TRICKLE = {"slowMs": 10, "chunkBytes": 2048}


def padded_archive(release, work_dir):
    """The release with PADDING_BYTES more of random bytes, stored: at a low
    rate its download lasts some ten seconds."""
    path = os.path.join(work_dir, "veltra-padded.zip")
    shutil.copyfile(release["zip"], path)
    with zipfile.ZipFile(path, "a", compression=zipfile.ZIP_STORED) as archive:
        archive.writestr("Contents/Resources/padding.bin", os.urandom(PADDING_BYTES))
    return path


def window_cost(outcome):
    """(frames drawn, CPU seconds of the window's thread) as the log's window
    line tells them, or None."""
    if not outcome.exists(LOG):
        return None
    found = re.search(r"; (\d+) frames, ([\d.]+) s of CPU",
                      outcome.read(LOG).decode("utf-8", "replace"))
    return (int(found.group(1)), float(found.group(2))) if found else None


def check_frames_at_a_low_rate(outcome, expect, release):
    """A frame only when the picture changes: at most one per point the bar
    fills (345 in all), one per status text and message switch, and a few
    for the window's own showing; the window's thread then costs little.
    A frame for every report, or a frame every 100 ms whatever happens,
    draws several times as many."""
    expect_success(outcome, expect)
    cost = window_cost(outcome)
    if not expect.true(cost is not None, "the log tells what the window cost"):
        return
    frames, cpu = cost
    started, ended = log_time(outcome, "start"), log_time(outcome, "finished")
    seconds = (ended - started) if started is not None and ended is not None else 0.0
    switches = int(seconds / 3) + 1
    texts = 6  # Connecting..., Downloading..., Extracting..., and the first frames
    bound = 345 + switches + texts + 5
    expect.true(seconds > 8, "the download lasts long enough to tell (%.1f s)" % seconds)
    expect.true(frames <= bound, "%d frames drawn in %.1f s, at most %d" % (frames, seconds, bound))
    expect.true(cpu <= 0.02 * seconds + 0.5,
                "the window's thread used %.3f s of CPU in %.1f s" % (cpu, seconds))


def check_messages_shown(outcome, expect, release):
    expect_success(outcome, expect)
    frames = texted_frames(outcome)
    if not expect.true(frames, "frames of the installer window with a status line"):
        return
    # The first text is "Connecting...": a message replaces it only three
    # seconds after start-up, and the phase texts never show.
    connecting = status_crop(frames[0])
    short = [f for f in frames if ink_width(status_crop(f)) < SHORT_TEXT]
    expect.true(short, "a service message shows on the status line")
    others = [f.path for f in frames
              if not status_crop(f).same_pixels(connecting) and ink_width(status_crop(f)) >= SHORT_TEXT]
    expect.equal(others, [], "frames whose status is neither \"Connecting...\" nor a message")


def check_messages_fail(outcome, expect, release):
    expect_success(outcome, expect)
    expect_requests(outcome, expect, FRESH_REQUESTS)
    texts = []
    for frame in texted_frames(outcome):
        crop = status_crop(frame)
        if not any(crop.same_pixels(seen) for seen in texts):
            texts.append(crop)
    expect.true(len(texts) >= 2, "phase texts follow each other on the status line (%d seen)"
                % len(texts))
    expect.true(all(ink_width(t) >= SHORT_TEXT for t in texts), "only phase texts are shown")
    expect_bundle_is_release(outcome, expect, release)


KEPT_CONFIG = {"settings.json": '{"theme": "dark"}\n'}


def keep_previous(sandbox, harness):
    previous_bundle(sandbox, harness, extra_config=KEPT_CONFIG)


def check_registration_refused(outcome, expect, release):
    expect_failure(outcome, expect, "Agent registration failed: This machine may not install Veltra")
    expect.equal(installation_events(outcome, expect), [
        "start",
        "installing: no existing installation",
        "proxy for %s: none" % launch_service.HOST,
        "request POST https://%s/v1/launch/install?platform=darwin-x64: status 400, N bytes in N s"
        % launch_service.HOST,
        "window: first frame after N s, then events unread for at most N s; N frames, N s of CPU",
        "failed: Agent registration failed: This machine may not install Veltra"], "the log")
    expect_requests(outcome, expect, FRESH_REQUESTS[:1])
    expect_previous_untouched(outcome, expect, release, extra_config=KEPT_CONFIG)


def check_registration_503(outcome, expect, release):
    expect_failure(outcome, expect, "Agent registration failed: Server returned 503")
    expect_requests(outcome, expect, FRESH_REQUESTS[:1])
    expect_previous_untouched(outcome, expect, release, extra_config=KEPT_CONFIG)


PREVIOUS_LAUNCH_JSON = launch_json_text("agent-previous-0001")


def keep_previous_with_launch_json(sandbox, harness):
    previous_bundle(sandbox, harness, launch_json=PREVIOUS_LAUNCH_JSON)


def check_download_404(outcome, expect, release):
    expect_failure(outcome, expect, "Download failed: Request status code: 404")
    expect.equal([d.kind for d in outcome.dialogs], ["prompt", "error"], "dialogs")
    expect_previous_untouched(outcome, expect, release, launch_json=PREVIOUS_LAUNCH_JSON)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                 "the temporary directory (no error page left as the archive)")


def check_download_resumed(outcome, expect, release):
    """The first download request is cut halfway; the retry asks for the
    rest and the installation completes as a fresh one."""
    expect_success(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    expect_launch_json(outcome, expect)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                 "the temporary directory after the installation (archive removed)")
    expect_requests(outcome, expect, FRESH_REQUESTS + [("GET", None, None)])
    half = os.path.getsize(release["zip"]) // 2
    ranges = [request.get("range") for request in outcome.requests]
    expect.equal(ranges[3:], [None, "bytes=%d-" % half], "Range headers of the two downloads")
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts")
    # The log tells the break, the retry and why, and the resumed request.
    archive = "https://%s/releases/%s" % (launch_service.HOST, os.path.basename(release["zip"]))
    events = [e for e in log_events(outcome) if archive in e or e.startswith("retry ")]
    expect.equal(len(events), 3, "the log's download lines: %r" % events)
    if len(events) == 3:
        expect.true(events[0].startswith("request GET %s: status 200, N bytes in N s, failed: "
                                         "Request failed: " % archive), "the cut request: " + events[0])
        expect.true(events[1].startswith("retry 2 in N s, resuming at byte %d, after: Request failed: "
                                         % half), "the retry: " + events[1])
        expect.equal(events[2], "request GET %s from byte %d: status 206, N bytes in N s"
                     % (archive, half), "the resumed request")
    # Cut in the middle of an entry, the stream went on from there.
    expect_unpacked_while_downloading(outcome, expect)


UNPACKED_WHOLE = "the archive could not be unpacked while it downloaded: unpacked whole"


def expect_unpacked_while_downloading(outcome, expect, run=0):
    """The files the stream wrote were kept: the log does not say that the
    archive was unpacked whole."""
    expect.true(UNPACKED_WHOLE not in log_events(outcome),
                "the archive was unpacked while it downloaded")


def check_stream_started_again(outcome, expect, release):
    """A server without ranges: the download cut halfway starts again from
    byte 0, and so does the stream, with nothing of the first try left."""
    expect_success(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    expect_launch_json(outcome, expect)
    expect_requests(outcome, expect, FRESH_REQUESTS + [("GET", None, None)])
    ranges = [request.get("range") for request in outcome.requests]
    expect.equal(ranges[3:], [None, None], "Range headers of the two downloads")
    expect_unpacked_while_downloading(outcome, expect)
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), ["Veltra.app"],
                 "/Applications after the installation")


def check_checksum_mismatch(outcome, expect, release):
    expect_failure(outcome, expect, "Download failed: Checksum mismatch")
    expect_requests(outcome, expect, FRESH_REQUESTS)
    expect_previous_untouched(outcome, expect, release, extra_config=KEPT_CONFIG)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                 "the temporary directory (the archive that did not match removed)")


def check_sigterm_download(outcome, expect, release):
    expect_failure(outcome, expect, "Download failed: Aborted")
    expect.true("sigterm_sent" in outcome.runs[0], "SIGTERM was sent during the download")
    expect_previous_untouched(outcome, expect, release, extra_config=KEPT_CONFIG)


PROFILE = "# the tester's own profile\n"


def prepare_hostile(sandbox, harness):
    with open(os.path.join(sandbox.home, ".profile"), "w") as out:
        out.write(PROFILE)


def check_hostile_archive(outcome, expect, release):
    expect_success(outcome, expect)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                 "the temporary directory (nothing written through a link)")
    expect.equal(outcome.read(HOME + "/.profile").decode(), PROFILE,
                 "the file a link pointed at is unchanged")
    expect.equal(sorted(os.listdir(outcome.path(HOME))),
                 [".profile", "Library", "veltra-started.txt"], "HOME after the installation")
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts")


BAD_VERSION = "2.4.1/../../evil"


def check_version_with_slash(outcome, expect, release):
    expect_failure(outcome, expect, "Invalid version: " + BAD_VERSION)
    expect_requests(outcome, expect, [
        ("POST", "/v1/launch/install", "platform=darwin-x64"),
        ("GET", "/v1/launch/version-info", None)])
    expect_previous_untouched(outcome, expect, release, extra_config=KEPT_CONFIG)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"], "the temporary directory")


# --- a failed or interrupted installation keeps the previous one -------------

def keep_configured(bulk=0):
    """A configured earlier installation, with a file of the product's own
    beside launch.json."""
    def prepare(sandbox, harness):
        previous_bundle(sandbox, harness, launch_json=PREVIOUS_LAUNCH_JSON,
                        extra_config=KEPT_CONFIG, marked=True, bulk=bulk)
    return prepare


def check_kept_after(line):
    def check(outcome, expect, release):
        expect_failure(outcome, expect, line)
        expect_previous_kept(outcome, expect)
        expect.equal(outcome.starts(), [], "product starts")
    return check


def kept_scenario(name, line, service=None, **run):
    return Scenario(name, service=service or plan(), check=check_kept_after(line),
                    prepare=keep_configured(), dialog_keys={"prompt": "Escape", "error": "Return"},
                    runs=[failing_installer_run(**run)])


def take_swap_name(sandbox, harness):
    """A link at the swap folder's name, to a folder of the user's, as a
    killed run could leave one."""
    keep_configured()(sandbox, harness)
    os.symlink(HOME + "/Documents", sandbox.to_outside(INSTALL_SWAP))
    os.makedirs(os.path.join(sandbox.home, "Documents"))
    with open(os.path.join(sandbox.home, "Documents", "letter.txt"), "w") as out:
        out.write("Dear Ann,\n")


def check_swap_taken(outcome, expect, release):
    expect_success(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    expect_launch_json(outcome, expect)
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), ["Veltra.app"],
                 "/Applications (the link removed by itself)")
    expect.equal(sorted(os.listdir(outcome.path(HOME + "/Documents"))), ["letter.txt"],
                 "the folder the link led to")
    expect.equal(outcome.read(HOME + "/Documents/letter.txt").decode(), "Dear Ann,\n",
                 "the file the link leads to")


# --- faults after the swap, a linked configuration, quits before it ----------

LOCKED = BUNDLE + "/Contents/Resources/locked"
LEFTOVER_FILE = INSTALL_SWAP + "/Contents/Resources/locked/data"


def keep_configured_with_locked_folder(sandbox, harness):
    """A configured installation whose bundle holds a folder that cannot be
    changed (the run makes it read-only), as when another account installed
    part of it."""
    keep_configured()(sandbox, harness)
    locked = sandbox.to_outside(LOCKED)
    os.makedirs(locked)
    with open(os.path.join(locked, "data"), "w") as out:
        out.write("another account's\n")
    sandbox.previous = tree(sandbox.to_outside(BUNDLE))


def check_old_bundle_stays(outcome, expect, release):
    """The old bundle cannot be removed after the swap: both runs still
    install, and the second passes over what the first left."""
    expect_success(outcome, expect, 0)
    expect_success(outcome, expect, 1)
    expect_bundle_is_release(outcome, expect, release)
    expect_launch_json(outcome, expect)
    expect.equal(outcome.starts(), [[PRODUCT], [PRODUCT]], "product starts")
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), [".Veltra.app.new", "Veltra.app"],
                 "/Applications (the old bundle's remains kept for a later run)")
    expect.true(outcome.exists(LEFTOVER_FILE), "what could not be removed is still there")
    events = log_events(outcome)
    failure = "Failed to delete file: " + LEFTOVER_FILE
    expect.equal([e for e in events if e.startswith("Failed to remove")],
                 ["Failed to remove the previous bundle: " + failure,
                  "Failed to remove what an earlier run left: " + failure],
                 "the log tells the removals that failed")


LINKED_CONFIG = HOME + "/dotfiles/veltra"


def link_configuration(sandbox, harness):
    """A configured installation whose configuration folder is a link to a
    folder the user keeps elsewhere."""
    keep_configured()(sandbox, harness)
    kept = sandbox.to_outside(LINKED_CONFIG)
    os.makedirs(os.path.dirname(kept))
    shutil.move(sandbox.to_outside(CONFIG_DIR), kept)
    os.symlink(LINKED_CONFIG, sandbox.to_outside(CONFIG_DIR))


def check_linked_configuration(outcome, expect, release):
    expect_success(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    expect.equal(sorted(os.listdir(outcome.path(LINKED_CONFIG))),
                 sorted(["launch.json"] + list(KEPT_CONFIG)), "the folder the link led to")
    expect.equal(outcome.read(LINKED_CONFIG + "/launch.json").decode(), PREVIOUS_LAUNCH_JSON,
                 "the launch.json the link led to")
    for name, text in KEPT_CONFIG.items():
        expect.equal(outcome.read(LINKED_CONFIG + "/" + name).decode(), text,
                     "the file %s the link led to" % name)
    expect.true(not os.path.islink(outcome.path(CONFIG_DIR)), "the link itself was replaced")
    expect_launch_json(outcome, expect)


APPLICATION_SUPPORT = HOME + "/Library/Application Support"
CONFIG_SWAP = APPLICATION_SUPPORT + "/.veltra.new"
ARCHIVE = "/tmp//veltra-%s.zip" % VERSION


def check_quit_before_swap(outcome, expect, release):
    check_kept_after("Aborted")(outcome, expect, release)
    expect.true("signal_sent" in outcome.runs[0], "SIGTERM was sent after the extraction")
    expect.equal(sorted(os.listdir(outcome.path(APPLICATION_SUPPORT))), ["veltra"],
                 "beside the configuration folder (the new configuration discarded)")


def check_quit_during_prompt(outcome, expect, release):
    check_kept_after("Aborted")(outcome, expect, release)
    expect.true("signal_sent" in outcome.runs[0], "SIGTERM was sent while the prompt was open")
    expect.equal([(d.kind, d.key) for d in outcome.dialogs],
                 [("prompt", "Return"), ("error", "Return")], "dialogs")
    expect.equal(outcome.requests, [], "requests to the service")


SNAPSHOT = "/e2e/after-kill"


SNAPSHOT_SUPPORT = "/e2e/after-kill-support"


def killed_then_again(name, archive, check, bulk=0, second_key="Escape", prepare=None, **kill):
    """A configured installation, an installer run killed by SIGKILL, a copy
    of /Applications and of the configuration's folder as the kill left
    them, and then a second run."""
    service = plan(archive=archive, faults=kill.pop("faults", {}))
    snapshot = 'cp -a /Applications "$1" && cp -a "$2" "$3"'
    return Scenario(name, service=service, check=check, prepare=prepare or keep_configured(bulk),
                    dialog_keys={"prompt": "Escape", "prompt@2": second_key}, timeout=180,
                    runs=[failing_installer_run(signal="KILL", **kill),
                          {"kind": "command", "timeout": 60,
                           "argv": ["/bin/sh", "-c", snapshot, "snapshot", SNAPSHOT,
                                    APPLICATION_SUPPORT, SNAPSHOT_SUPPORT]},
                          installer_run()])


def check_kill_sweep(archive, state, removal_underway=False):
    """After the kill, /Applications holds the old bundle or the new one,
    whole, and at most the swap folder beside it; launch.json is the old
    one or the new one, whole, and a new launch.json only ever beside the
    new bundle. `state` says which bundle this instant must leave ("old"
    before the swap, "new" after it). The second run then installs."""
    def check(outcome, expect, release):
        if state == "new" and outcome.runs[0]["status"] == 0:
            # The kill can come too late once all is done: then all is done.
            expect.true("signal_sent" in outcome.runs[0], "SIGKILL was sent")
        else:
            expect_killed(outcome, expect)
        new = (archive_tree(bulky_archive_path(outcome), outcome.out_dir) if archive
               else tree(release["stage"]))
        after = os.path.join(outcome.sandbox.io, os.path.basename(SNAPSHOT))
        names = sorted(os.listdir(after))
        # The lock's file stays after a kill; the kernel has let go of it.
        expect.true("Veltra.app" in names and
                    set(names) <= {"Veltra.app", ".Veltra.app.new", ".Veltra.app.lock"},
                    "/Applications after the kill: %s" % names)
        if removal_underway:
            expect.true(".Veltra.app.new" in names, "the kill came while the old bundle was "
                        "being removed")
        bundle = snapshot_bundle(outcome)
        expected = outcome.sandbox.previous if state == "old" else new
        expect.true(bundle == expected, "the bundle after the kill is the %s one, whole" % state)
        support = os.path.join(outcome.sandbox.io, os.path.basename(SNAPSHOT_SUPPORT))
        try:
            with open(os.path.join(support, "veltra", "launch.json")) as source:
                text = source.read()
            stored = json.loads(text).get("id")
        except (OSError, ValueError):
            text, stored = None, None
        expect.true(text in (PREVIOUS_LAUNCH_JSON, launch_json_text(stored or "")),
                    "launch.json after the kill is the old one or the new one, whole: %r" % text)
        if state == "old":
            expect.equal(text, PREVIOUS_LAUNCH_JSON, "launch.json beside the old bundle")
        expect_installed(outcome, expect, new, 2)
    return check


def kill_sweep(instant, state, archive=None, bulk=0, removal_underway=False, **kill):
    """A reinstallation killed at `instant`, then run again."""
    return killed_then_again("kill_sweep_" + instant, archive,
                             check_kill_sweep(archive, state, removal_underway), bulk=bulk, **kill)


# Each kill lands at one instant of a reinstallation: in each request, in
# the download, in the unpacking, while the new launch.json is written (held
# there by a pipe at its path), after the swap, in the old bundle's removal
# and after it.
KILL_SWEEP = [
    kill_sweep("registration", "old", faults={"install": {"delayMs": 1500}},
               sigterm_after_requests=1, sigterm_delay=0.3),
    kill_sweep("version_info", "old", faults={"version-info": {"delayMs": 1500}},
               sigterm_after_requests=2, sigterm_delay=0.3),
    kill_sweep("messages", "old", faults={"messages": {"delayMs": 1500}},
               sigterm_after_requests=3, sigterm_delay=0.3),
    kill_sweep("download_start", "old", faults={"download": {"slowMs": 30, "chunkBytes": 4096}},
               signal_when_exists=ARCHIVE),
    kill_sweep("download", "old", faults={"download": {"slowMs": 30, "chunkBytes": 4096}},
               sigterm_after_requests=4),
    # Halfway through the bulky files, which the stream writes as they come.
    kill_sweep("extraction", "old", archive=bulky_archive,
               faults={"download": {"slowMs": 5, "chunkBytes": 65536}},
               signal_when_exists=INSTALL_SWAP + "/Contents/Resources/bulk/0600.bin"),
    kill_sweep("configuration_writing", "old", faults={"download": PACED},
               signal_when_gone=ARCHIVE,
               fifo={"path": CONFIG_SWAP + "/launch.json", "when_exists": ARCHIVE}),
    kill_sweep("after_swap", "new", bulk=5000,
               signal_when_exists=INSTALL_SWAP + "/" + PREVIOUS_MARKER),
    kill_sweep("old_bundle_removal", "new", bulk=20000, removal_underway=True, signal_delay=0.05,
               signal_when_exists=INSTALL_SWAP + "/" + PREVIOUS_MARKER),
    kill_sweep("after_removal", "new", bulk=5000, signal_when_gone=INSTALL_SWAP),
]


def expect_killed(outcome, expect):
    expect.equal(outcome.runs[0]["status"], -9, "the first run was killed")
    expect.true("signal_sent" in outcome.runs[0] or "sigterm_sent" in outcome.runs[0],
                "SIGKILL was sent")


def snapshot_bundle(outcome):
    return tree(os.path.join(outcome.sandbox.io, os.path.basename(SNAPSHOT), "Veltra.app"))


def expect_installed(outcome, expect, expected_tree, run):
    """The second run installed: exit 0, the release whole, a new
    launch.json, and nothing beside the bundle."""
    expect_success(outcome, expect, run)
    expect_tree(tree(outcome.path(BUNDLE)), expected_tree, "the bundle after the second run",
                expect)
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), ["Veltra.app"],
                 "/Applications after the second run")
    expect_launch_json(outcome, expect)


def bulky_archive_path(outcome):
    return os.path.join(outcome.sandbox.io, "service", "veltra-bulky.zip")


def check_killed_after_swap(outcome, expect, release):
    expect_killed(outcome, expect)
    expect_tree(snapshot_bundle(outcome), tree(release["stage"]),
                "the bundle after the kill (the new one)", expect)
    # launch.json still names the bundle, now the new one: the second run
    # offers it, and starting it is a success.
    expect_success(outcome, expect, 2)
    expect.equal([(d.kind, d.run, d.key) for d in outcome.dialogs], [("prompt", 0, "Escape"),
                                                                     ("prompt", 2, "Return")],
                 "dialogs")
    expect_tree(tree(outcome.path(BUNDLE)), tree(release["stage"]), "the bundle at the end", expect)
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), ["Veltra.app"],
                 "/Applications after the second run (the old bundle's remains removed)")
    # The killed run starts the product right after the swaps, so the kill
    # may come before or after that start; the second run starts it again.
    expect.true(outcome.starts() in ([[PRODUCT]], [[PRODUCT], [PRODUCT]]),
                "product starts: %r" % outcome.starts())


# --- a real desktop's day -------------------------------------------------------

BUSY = "Another Veltra Installer is running: wait for it to finish, then try again"


def check_two_installers(outcome, expect, release):
    """A second installer started during the first one's download stops at
    once and touches nothing; the first finishes as if alone."""
    expect_success(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    expect_launch_json(outcome, expect)
    second = outcome.runs[0].get("second")
    if expect.true(second, "a second installer was started during the download"):
        expect.equal(second["status"], 1, "exit status of the second installer")
        expect.equal(second["stderr"], BUSY + "\n", "standard error of the second installer")
    boxes = [d for d in outcome.dialogs if d.kind == "error"]
    if expect.equal(len(boxes), 1, "error boxes shown"):
        expect.equal(boxes[0].text, BUSY, "the text of the second installer's error box")
    # No request of its own, no file of its own.
    expect_requests(outcome, expect, FRESH_REQUESTS)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                 "the temporary directory after the installation")
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), ["Veltra.app"],
                 "/Applications after the installation (the lock's file gone)")
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts")
    expect.equal([e for e in log_events(outcome) if e.startswith("failed: ")],
                 ["failed: " + BUSY], "the log's failures")


# Wider than every phase text (at most 95 pixels): the status line's notice
# while the download waits for its network (161).
NOTICE_WIDTH = 140


def check_network_outage(outcome, expect, release):
    """The service goes away in the middle of the download for five
    seconds: the download waits, says so, and resumes where it stopped."""
    expect_success(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    expect_launch_json(outcome, expect)
    expect.true("outage_ended_at" in outcome.runs[0], "the service went away and came back")
    expect_requests(outcome, expect, FRESH_REQUESTS + [("GET", None, None)])
    ranges = [request.get("range") for request in outcome.requests]
    expect.true(len(ranges) == 5 and ranges[3] is None and (ranges[4] or "").startswith("bytes="),
                "the archive asked for again from where it stopped: %r" % ranges[3:])
    refused = [e for e in log_events(outcome) if e.startswith("retry ") and
               "Failed to connect to %s port 443" % launch_service.HOST in e]
    expect.true(refused, "the log tells the refused connections it waited through")
    widths = [ink_width(status_crop(f)) for f in texted_frames(outcome)]
    expect.true(any(w >= NOTICE_WIDTH for w in widths),
                "a frame says that the installer waits for the network (widths %s)"
                % sorted(set(widths)))
    expect.true(widths and widths[-1] < NOTICE_WIDTH,
                "the status line is back to the phase once bytes flow again")


def check_network_late(outcome, expect, release):
    """The service cannot be reached for the first three seconds, as right
    after a laptop wakes: the registration is sent again until it gets
    through."""
    expect_success(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    expect_requests(outcome, expect, FRESH_REQUESTS)
    retries = [e for e in log_events(outcome) if e.startswith("retry ")]
    expect.true(retries and all("Failed to connect to %s port 443" % launch_service.HOST in e
                                for e in retries),
                "the log tells the registration's retries: %r" % retries)


def check_killed_linked_configuration(outcome, expect, release):
    """A configuration folder that is a link, and a run killed while the
    old bundle was being removed, after the swaps: the link stays at the
    configuration's swap folder's name. The next run removes it by itself and
    installs; the folder it leads to stays as it was."""
    expect_killed(outcome, expect)
    support = os.path.join(outcome.sandbox.io, os.path.basename(SNAPSHOT_SUPPORT))
    expect.true(os.path.islink(os.path.join(support, ".veltra.new")),
                "the kill left the link at the configuration's swap folder's name")
    expect_installed(outcome, expect, tree(release["stage"]), 2)
    expect.equal(sorted(os.listdir(outcome.path(APPLICATION_SUPPORT))), ["veltra"],
                 "beside the configuration folder (the link removed)")
    expect.equal(sorted(os.listdir(outcome.path(LINKED_CONFIG))),
                 sorted(["launch.json"] + list(KEPT_CONFIG)), "the folder the link led to")
    expect.equal(outcome.read(LINKED_CONFIG + "/launch.json").decode(), PREVIOUS_LAUNCH_JSON,
                 "the launch.json the link led to")


def link_configuration_with_bulk(sandbox, harness):
    keep_configured(20000)(sandbox, harness)
    kept = sandbox.to_outside(LINKED_CONFIG)
    os.makedirs(os.path.dirname(kept))
    shutil.move(sandbox.to_outside(CONFIG_DIR), kept)
    os.symlink(LINKED_CONFIG, sandbox.to_outside(CONFIG_DIR))


def check_without_exchange(outcome, expect, release):
    """/Applications and the home folder on a file system that refuses the
    atomic exchange (a network home folder): the reinstallation replaces
    both folders in steps, and leaves nothing beside them."""
    expect_success(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    expect_launch_json(outcome, expect)
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), ["Veltra.app"],
                 "/Applications after the installation")
    expect.equal(sorted(os.listdir(outcome.path(APPLICATION_SUPPORT))), ["veltra"],
                 "beside the configuration folder")
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts")
    expect.equal([e for e in log_events(outcome) if e.startswith(("Failed to replace",
                                                                 "Failed to remove",
                                                                 "Failed to finish"))], [],
                 "failures of the replacements the installation went on after")


TRACED = ["openat", "fsync", "fdatasync", "syncfs", "renameat2", "unlink", "unlinkat", "rmdir"]


def trace_calls(outcome, run=0):
    """(call, arguments) of each traced call, in order; a call that another
    thread interrupted is taken where it started."""
    path = os.path.join(outcome.sandbox.io, "trace-%d.txt" % run)
    calls = []
    with open(path, errors="replace") as source:
        for line in source:
            match = re.match(r"^\d+\s+(\w+)\((.*)", line)
            if match:
                # The working directory strace names beside AT_FDCWD says
                # nothing here.
                calls.append((match.group(1), re.sub(r"AT_FDCWD<[^>]*>", "AT_FDCWD",
                                                     match.group(2))))
    return calls


def last_index(calls, names, argument, before):
    """The last call before `before` of one of `names` whose arguments hold
    `argument`."""
    names = (names,) if isinstance(names, str) else names
    found = None
    for index, (call, arguments) in enumerate(calls[:before]):
        if call in names and argument in arguments:
            found = index
    return found


def first_index(calls, names, argument, after=-1):
    """The first call after `after` of one of `names` (a name or a tuple)
    whose arguments hold `argument`."""
    names = (names,) if isinstance(names, str) else names
    for index, (call, arguments) in enumerate(calls):
        if index > after and call in names and argument in arguments:
            return index
    return None


REMOVALS = ("unlink", "unlinkat", "rmdir")


def check_durable_order(outcome, expect, release):
    """What must survive a power cut is on the disk before it replaces what
    it succeeds: the unpacked bundle and the new launch.json (with its
    folder's entry) are flushed before their swaps, each swap's folder right
    after it, and only then is anything old removed."""
    expect_success(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    calls = trace_calls(outcome)
    swap, support = '"%s' % INSTALL_SWAP, APPLICATION_SUPPORT
    # Files are created in the folder that holds them, through its
    # descriptor (shown with its path), never by a path from the root.
    below_swap = re.compile(r"\d+<%s[/>]" % re.escape(INSTALL_SWAP))
    created = [i for i, (call, arguments) in enumerate(calls)
               if call == "openat" and "O_CREAT" in arguments
               and (arguments.startswith("AT_FDCWD, " + swap + "/")
                    or below_swap.match(arguments))]
    swapped = first_index(calls, "renameat2", '%s", AT_FDCWD, "%s", RENAME_EXCHANGE'
                          % (INSTALL_SWAP, BUNDLE))
    # The flush that counts is the last before the swap: the unpacking
    # flushes what came before it at its start, and now and then as it goes.
    flushed = (None if swapped is None
               else last_index(calls, "syncfs", "<%s>" % INSTALL_SWAP, swapped))
    if not (expect.true(created, "the extraction's files were traced")
            and expect.true(swapped is not None, "the bundle is swapped")
            and expect.true(flushed is not None, "the unpacked bundle is flushed (syncfs)")):
        return
    expect.true(created[-1] < flushed < swapped,
                "every file is written before the flush, and the flush comes before the swap")
    after_swap = first_index(calls, "fsync", "</Applications>", swapped)
    removed = first_index(calls, REMOVALS, swap + "/", swapped)
    expect.true(after_swap is not None and removed is not None and after_swap < removed,
                "/Applications is flushed after the swap, before the old bundle is removed")

    json_flushed = first_index(calls, "fsync", "<%s/launch.json>" % CONFIG_SWAP)
    entry_flushed = first_index(calls, "fsync", "<%s>" % CONFIG_SWAP,
                                json_flushed if json_flushed is not None else -1)
    config_swapped = first_index(calls, "renameat2", '%s", AT_FDCWD, "%s", RENAME_EXCHANGE'
                                 % (CONFIG_SWAP, CONFIG_DIR))
    if not (expect.true(json_flushed is not None, "launch.json is flushed")
            and expect.true(entry_flushed is not None, "its folder's entry is flushed after it")
            and expect.true(config_swapped is not None, "the configuration is swapped")):
        return
    expect.true(json_flushed < entry_flushed < config_swapped < swapped or
                json_flushed < entry_flushed < swapped < config_swapped,
                "launch.json and its entry are on the disk before any swap")
    support_flushed = first_index(calls, "fsync", "<%s>" % support, config_swapped)
    config_removed = first_index(calls, REMOVALS, '"%s/' % CONFIG_SWAP, config_swapped)
    expect.true(support_flushed is not None and
                (config_removed is None or support_flushed < config_removed),
                "the configuration's folder is flushed after its swap, before the old one goes")
    expect.true(support_flushed is not None and removed > support_flushed,
                "nothing old is removed before both swaps are on the disk")


DESKTOP_DAY = [
    # Two installers at once: the second is turned away before it touches
    # anything.
    Scenario("two_installers", service=plan(faults={"download": PACED}),
             check=check_two_installers, dialog_keys={"error": "Return"},
             runs=[installer_run(second_installer={"after_requests": 4})]),
    # The network goes away for five seconds in the middle of the download.
    Scenario("network_outage", service=plan(faults={"download": PACED}),
             check=check_network_outage, timeout=150,
             runs=[installer_run(timeout=90,
                                 outage={"after_requests": 4, "delay": 1.0, "seconds": 5})]),
    # ...or is not there yet when the installer starts.
    Scenario("network_late", service=plan(), check=check_network_late,
             runs=[installer_run(service_late=3)]),
    # A killed run leaves a link at a swap folder's name; the next removes it.
    killed_then_again("killed_linked_configuration", None, check_killed_linked_configuration,
                      prepare=link_configuration_with_bulk, signal_delay=0.05,
                      signal_when_exists=INSTALL_SWAP + "/" + PREVIOUS_MARKER),
    # A home folder and /Applications without the atomic exchange.
    Scenario("without_exchange", service=plan(), check=check_without_exchange,
             prepare=keep_configured(), dialog_keys={"prompt": "Escape"},
             runs=[installer_run(without_exchange=["/Applications", HOME])]),
    # The order of the calls that make an installation survive a power cut.
    Scenario("durable_order", service=plan(), check=check_durable_order,
             prepare=keep_configured(), dialog_keys={"prompt": "Escape"},
             runs=[installer_run(trace=TRACED, timeout=90)]),
]


# --- a standard account; a release that will not start ------------------------

# A standard account's number (a Mac's first account has 501): it owns its
# home folder and nothing in /Applications.
STANDARD_ACCOUNT = 501
MAY_NOT_WRITE = ("This account may not write to /Applications: log in with an administrator's "
                 "account, then run Veltra Installer again")


def check_standard_account_fresh(outcome, expect, release):
    """A standard account without an installation is told at once that it
    may not write to /Applications, and what to do: before any request, and
    with nothing written there or in /tmp."""
    expect_failure(outcome, expect, MAY_NOT_WRITE)
    expect.equal(outcome.requests, [], "requests to the service")
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), [], "/Applications")
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"], "the temporary directory")
    expect.true(not outcome.exists(CONFIG_DIR), "no configuration folder")
    expect.equal(outcome.starts(), [], "product starts")
    expect.equal([e for e in log_events(outcome) if e.startswith("failed: ")],
                 ["failed: " + MAY_NOT_WRITE], "the log's failures")


def check_standard_account_reinstall(outcome, expect, release):
    """A standard account where an administrator installed Veltra: the
    prompt comes first. Choosing to reinstall is told the same as a fresh
    installation, and the installation stays exactly as it was; choosing to
    launch starts it, which needs no right to write."""
    expect_failure(outcome, expect, MAY_NOT_WRITE)
    expect_previous_kept(outcome, expect)
    expect.equal(outcome.requests, [], "requests to the service")
    expect.equal([(d.kind, d.run, d.key) for d in outcome.dialogs],
                 [("prompt", 0, "Escape"), ("error", 0, "Return"), ("prompt", 1, "Return")],
                 "dialogs")
    launched = outcome.runs[1]
    expect.equal(launched["status"], 0, "exit status of the run that launches")
    expect.equal(launched["stderr"], "", "standard error of the run that launches")
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts")
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"], "the temporary directory")


UNEXECUTABLE_ENTRY = "Contents/MacOS/Veltra"


def unexecutable_archive(release, work_dir):
    """The release whose executable has lost its execute bits."""
    path = os.path.join(work_dir, "veltra-unexecutable.zip")
    with zipfile.ZipFile(release["zip"]) as source, zipfile.ZipFile(path, "w") as out:
        for info in source.infolist():
            data = source.read(info)
            if info.filename == UNEXECUTABLE_ENTRY:
                info.external_attr &= ~(0o111 << 16)
            out.writestr(info, data)
    return path


# The stored agent is one the service does not know: a new one is
# registered.
REINSTALL_REQUESTS = [
    ("POST", "/v1/launch/reinstall", "agent=agent-previous-0001&platform=darwin-x64"),
    ("POST", "/v1/launch/install", "platform=darwin-x64"),
    ("GET", "/v1/launch/version-info", None),
    ("GET", "/v1/launch/messages", None),
    ("GET", None, None),
]


def check_launch_failed(executable, archive=None):
    """A reinstallation whose new release will not start: the failure is
    reported as ever, and the old bundle and configuration that the swaps
    left at the hidden names are gone all the same."""
    line = "Failed to launch " + BUNDLE + "//" + executable

    def check(outcome, expect, release):
        expect_failure(outcome, expect, line)
        new = (archive_tree(os.path.join(outcome.sandbox.io, "service", archive), outcome.out_dir)
               if archive else tree(release["stage"]))
        expect_tree(tree(outcome.path(BUNDLE)), new, "the new bundle", expect)
        expect.equal(sorted(os.listdir(outcome.path("/Applications"))), ["Veltra.app"],
                     "/Applications (the old bundle removed)")
        expect.equal(sorted(os.listdir(outcome.path(APPLICATION_SUPPORT))), ["veltra"],
                     "beside the configuration folder (the old configuration removed)")
        expect.equal(sorted(os.listdir(outcome.path(CONFIG_DIR))), ["launch.json"],
                     "the configuration folder")
        if outcome.exists(LAUNCH_JSON):
            expect.equal(json.loads(outcome.read(LAUNCH_JSON)).get("executable"), executable,
                         "the executable launch.json names")
        expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                     "the temporary directory")
        expect.equal(outcome.starts(), [], "product starts")
        expect_requests(outcome, expect, REINSTALL_REQUESTS)
        events = log_events(outcome)
        expect.equal([e for e in events if e.startswith(("failed: ", "Failed to remove"))],
                     ["failed: " + line], "the log's failures")
    return check


ACCOUNTS_AND_LAUNCHES = [
    # A standard account may not write to /Applications: told so before
    # anything is asked or written...
    Scenario("standard_account_fresh", service=plan(), check=check_standard_account_fresh,
             dialog_keys={"error": "Return"},
             runs=[failing_installer_run(account=STANDARD_ACCOUNT)]),
    # ...also after choosing to reinstall; the prompt, and the launch it
    # offers, come first.
    Scenario("standard_account_reinstall", service=plan(), check=check_standard_account_reinstall,
             prepare=keep_configured(),
             dialog_keys={"prompt": "Escape", "error": "Return", "prompt@1": "Return"},
             runs=[failing_installer_run(account=STANDARD_ACCOUNT),
                   installer_run(account=STANDARD_ACCOUNT)]),
    # A new release that will not start, over an installation: the old one
    # is removed all the same.
    Scenario("launch_missing_executable",
             service=plan(executable="Contents/MacOS/DoesNotExist"),
             check=check_launch_failed("Contents/MacOS/DoesNotExist"), prepare=keep_configured(),
             dialog_keys={"prompt": "Escape", "error": "Return"}, runs=[failing_installer_run()]),
    Scenario("launch_not_executable", service=plan(archive=unexecutable_archive),
             check=check_launch_failed(UNEXECUTABLE_ENTRY, "veltra-unexecutable.zip"),
             prepare=keep_configured(), dialog_keys={"prompt": "Escape", "error": "Return"},
             runs=[failing_installer_run()]),
]
# --- a full disk, and a name that does not resolve -----------------------------

def format_size(count):
    """A size as the installer's messages give it: decimal units, one
    decimal, "bytes" below a kilobyte."""
    if count < 1000:
        return "%d bytes" % count
    units = [(1e3, "KB"), (1e6, "MB"), (1e9, "GB"), (1e12, "TB")]
    unit = 0
    while unit + 1 < len(units) and count / units[unit][0] >= 999.95:
        unit += 1
    return "%.1f %s" % (count / units[unit][0], units[unit][1])


def unpacked_size(archive):
    with zipfile.ZipFile(archive) as source:
        return sum(info.file_size for info in source.infolist())


def check_disk_full(outcome, expect, release):
    """/Applications fills up during the extraction: the system's reason,
    that the disk is full and the room the whole release needs; the previous
    installation as it was, and nothing of the run left on either disk."""
    line = ("Failed to unzip: Failed to write file: " + INSTALL_SWAP + "/Contents/MacOS/Veltra"
            ": No space left on device (the disk is full: the release needs %s of space on it)"
            % format_size(unpacked_size(release["zip"])))
    check_kept_after(line)(outcome, expect, release)
    expect_requests(outcome, expect, REINSTALL_REQUESTS)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                 "the temporary directory (the archive removed)")


def check_applications_full(outcome, expect, release):
    """/Applications cannot hold the release (at least the archive's size
    again): the download fails before its first byte, and is not tried
    again."""
    line = re.compile(r"Download failed: The disk is full: the release needs %s of space in "
                      r"/Applications, and \d+\.\d KB are free$"
                      % re.escape(format_size(os.path.getsize(release["zip"]))))
    result = outcome.runs[0]
    expect.equal(result["status"], 1, "exit status")
    expect.true(line.match(result["stderr"].rstrip("\n")), "standard error: " + result["stderr"])
    expect_previous_kept(outcome, expect)
    expect_requests(outcome, expect, REINSTALL_REQUESTS)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                 "the temporary directory (nothing of the download left)")


TMP_SIZE = 64 * 1024  # far less than the sample release's archive


def check_tmp_full(outcome, expect, release):
    """The temporary folder cannot hold the archive that the answer
    announces: the download fails before its first byte is written, and is
    not tried again."""
    line = ("Download failed: The disk is full: the download needs %s of space in /tmp, and %s "
            "are free" % (format_size(os.path.getsize(release["zip"])), format_size(TMP_SIZE)))
    check_kept_after(line)(outcome, expect, release)
    expect_requests(outcome, expect, REINSTALL_REQUESTS)
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"],
                 "the temporary directory (nothing of the download left)")


QUIT_WHILE_RESOLVING_LIMIT = 0.5  # seconds


def check_quit_while_resolving(outcome, expect, release):
    """A quit while the launch service's name is being resolved, by a
    resolver that never answers, ends the installation at once: nothing was
    sent, nothing written, nothing left behind."""
    expect_failure(outcome, expect, "Aborted")
    expect_requests(outcome, expect, [])
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), [], "/Applications")
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"], "the temporary directory")
    sent = outcome.runs[0].get("signal_sent_at")
    failed = log_time(outcome, "failed: ")
    if expect.true(sent is not None and failed is not None, "a signal sent and a failure logged"):
        limit = QUIT_WHILE_RESOLVING_LIMIT + window_busy(outcome) + 0.001
        expect.true(failed - sent <= limit,
                    "the installation ended %.3f s after the quit request (at most %.3f s)"
                    % (failed - sent, limit))


FULL_DISKS_AND_NAMES = [
    # /tmp too small for the archive the answer announces.
    Scenario("tmp_full", service=plan(), check=check_tmp_full, prepare=keep_configured(),
             dialog_keys={"prompt": "Escape", "error": "Return"},
             runs=[failing_installer_run(tmp_size=TMP_SIZE)]),
    # The launch service's name goes to a DNS server that never answers;
    # the window is closed (SIGTERM) while it is being resolved.
    Scenario("quit_while_resolving", service=plan(), check=check_quit_while_resolving,
             dialog_keys={"error": "Return"},
             runs=[failing_installer_run(silent_resolver=[launch_service.HOST],
                                         signal_when_exists="/e2e/current-run",
                                         signal_delay=1.5)]),
]


# --- hostile releases: only the archive's own directory, only the bundle -----

EVIL = "/tmp/evil"
EVIL_RAN = HOME + "/evil-ran.txt"


def plant_evil(sandbox):
    """A program that any account could leave in /tmp: it says so when it
    runs."""
    path = sandbox.to_outside(EVIL)
    with open(path, "w") as out:
        out.write("#!/bin/sh\necho ran >> '%s'\n" % EVIL_RAN)
    os.chmod(path, 0o755)


def keep_configured_with_evil(sandbox, harness):
    keep_configured()(sandbox, harness)
    plant_evil(sandbox)


def check_executable_outside(outcome, expect, release):
    """A release whose executable climbs out of the bundle is refused before
    the download: nothing of it runs, nothing is written, and the
    installation there stays as it was."""
    check_kept_after("Failed to get version download url: executable is not a path inside the "
                     "bundle")(outcome, expect, release)
    expect_requests(outcome, expect, REINSTALL_REQUESTS[:3])
    expect.true(not outcome.exists(EVIL_RAN), "the program in /tmp never ran")
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix", "evil"],
                 "the temporary directory")


OUTSIDE_LAUNCH_JSON = launch_json_text("agent-previous-0001").replace(
    '"Contents/MacOS/Veltra"', '"../../../tmp/evil"')


def launch_json_outside(sandbox, harness):
    previous_bundle(sandbox, harness, launch_json=OUTSIDE_LAUNCH_JSON)
    plant_evil(sandbox)


def check_launch_json_outside(outcome, expect, release):
    """A launch.json that names a program outside its bundle is a damaged
    installation: no prompt offers to start it, the release is installed
    again, and the program never runs."""
    expect_success(outcome, expect)
    expect.equal(outcome.dialogs, [], "dialogs")
    expect_requests(outcome, expect, REINSTALL_REQUESTS)
    expect_launch_json(outcome, expect)
    expect_bundle_is_release(outcome, expect, release)
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts")
    expect.true(not outcome.exists(EVIL_RAN), "the program in /tmp never ran")
    expect.true("Existing installation is broken: Executable is outside the bundle"
                in log_events(outcome), "the log tells why the installation was broken")


PLANTED_ENTRY = "Contents/Info.plist"


def forged_crc(prefix, crc):
    """`prefix` and four bytes more whose CRC-32 is `crc`."""
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    top = {t >> 24: n for n, t in enumerate(table)}
    register, picks = crc ^ 0xFFFFFFFF, []
    for _ in range(4):
        pick = top[register >> 24]
        picks.insert(0, pick)
        register = ((register ^ table[pick]) << 8) & 0xFFFFFFFF
    register, tail = zlib.crc32(prefix) ^ 0xFFFFFFFF, bytearray()
    for pick in picks:
        tail.append((register ^ pick) & 0xFF)
        register = (register >> 8) ^ table[pick]
    return prefix + bytes(tail)


def two_directories_archive(release, work_dir):
    """The release, then the same entries again with other bytes of the
    same size and CRC-32 in PLANTED_ENTRY, behind a second central
    directory, which the end record names: the directory every reader
    finds. The first directory agrees with the second in every field but
    the offsets of the local headers."""
    def packed(planted):
        out = io.BytesIO()
        with zipfile.ZipFile(release["zip"]) as source, zipfile.ZipFile(out, "w") as copy:
            for info in source.infolist():
                data = source.read(info)
                # Stored, so that its compressed size is its size in both.
                if info.filename == PLANTED_ENTRY:
                    info.compress_type = zipfile.ZIP_STORED
                if planted and info.filename == PLANTED_ENTRY:
                    data = forged_crc((b"A program planted!" + b"!" * len(data))[:len(data) - 4],
                                      info.CRC)
                    assert len(data) == info.file_size and zlib.crc32(data) == info.CRC
                copy.writestr(info, data)
        data = out.getvalue()
        directory, end = data.index(b"PK\x01\x02"), data.rindex(b"PK\x05\x06")
        return data[:directory], data[directory:end]
    entries, directory = packed(False)
    other, second = packed(True)
    base = len(entries) + len(directory)
    records, at = bytearray(second), 0
    while at < len(records):
        offset = struct.unpack_from("<I", records, at + 42)[0]
        struct.pack_into("<I", records, at + 42, offset + base)
        at += 46 + sum(struct.unpack_from("<HHH", records, at + 28))
    count = len(zipfile.ZipFile(release["zip"]).infolist())
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(records),
                                       base + len(other), 0)
    path = os.path.join(work_dir, "veltra-two-directories.zip")
    with open(path, "wb") as out:
        out.write(entries + directory + other + bytes(records) + end)
    return path


def check_two_directories(outcome, expect, release):
    """The bundle is exactly what unzip extracts, as every reader of the
    archive sees it, never what the first directory names."""
    expect_success(outcome, expect)
    served = os.path.join(outcome.sandbox.io, "service", "veltra-two-directories.zip")
    expected = archive_tree(served, outcome.out_dir)
    expect.true(expected[PLANTED_ENTRY][2].startswith(b"A program planted!"),
                "unzip shows the planted bytes")
    expect_tree(tree(outcome.path(BUNDLE)), expected, "the bundle against unzip's", expect)
    expect.true("the archive could not be unpacked while it downloaded: unpacked whole"
                in log_events(outcome), "the log tells that the archive was unpacked whole")


OPEN_MODES = {
    "Contents/MacOS/Veltra": (0o104777, 0o755),     # set-user-ID, and anyone may write
    "Contents/Info.plist": (0o100666, 0o644),       # anyone may write
    "Contents/Resources/welcome.txt": (0o102775, 0o755),  # set-group-ID, the group may write
    "Contents/Resources/license.key": (0o101600, 0o600),  # sticky
}


def open_modes_archive(release, work_dir):
    """The release with modes that would let another account change the
    product, or run it with another's rights."""
    path = os.path.join(work_dir, "veltra-open-modes.zip")
    with zipfile.ZipFile(release["zip"]) as source, zipfile.ZipFile(path, "w") as out:
        for info in source.infolist():
            data = source.read(info)
            if info.filename in OPEN_MODES:
                info.external_attr = OPEN_MODES[info.filename][0] << 16
            out.writestr(info, data)
    return path


def check_open_modes(outcome, expect, release):
    """Installed without the group's and others' write bits, and without
    the set-id and sticky bits; every folder as well."""
    expect_success(outcome, expect)
    installed = tree(outcome.path(BUNDLE))
    for name, (_, mode) in OPEN_MODES.items():
        expect.equal(_mode(installed.get(name, ("missing", None, None))), oct(mode),
                     "mode of " + name)
    for directory, dirs, _ in os.walk(outcome.path(BUNDLE)):
        for name in [""] + dirs:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                expect.equal(stat.S_IMODE(os.lstat(path).st_mode) & 0o7022, 0,
                             "what others may do in " + path)
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts")


FOLDER_BOMB_CHAIN = 2000
FOLDER_BOMB_BYTES = 195 * 1000
FOLDER_BOMB_LIMIT = 4000


def folder_bomb_archive(release, work_dir):
    """195 KB of local headers whose names are chains of 2,000 one-letter
    folders, then an empty directory: an archive whose checksum the service
    gets wrong."""
    data, chain = b"", 0
    while len(data) < FOLDER_BOMB_BYTES:
        name = ("/".join(["c%d" % chain] + ["a"] * (FOLDER_BOMB_CHAIN - 1)) + "/f").encode()
        data += b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, 0, 0, 0, len(name), 0)
        data += name
        chain += 1
    data += b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 0, 0, 0, len(data), 0)
    path = os.path.join(work_dir, "veltra-folder-bomb.zip")
    with open(path, "wb") as out:
        out.write(data)
    return path


def check_folder_bomb(outcome, expect, release):
    """Before the checksum says no, the stream makes no more folders than
    the bound counts room for."""
    check_kept_after("Download failed: Checksum mismatch")(outcome, expect, release)
    made = [arguments for call, arguments in trace_calls(outcome)
            if call in ("mkdir", "mkdirat") and INSTALL_SWAP in arguments
            and re.search(r"\) = 0$", arguments)]
    expect.true(0 < len(made) <= FOLDER_BOMB_LIMIT,
                "folders made before the archive was vouched for: %d (at most %d)"
                % (len(made), FOLDER_BOMB_LIMIT))


HOSTILE_RELEASES = [
    # A release whose executable lies outside the bundle, a program
    # planted where it leads.
    Scenario("executable_outside_bundle", service=plan(executable="../../../tmp/evil"),
             check=check_executable_outside, prepare=keep_configured_with_evil,
             dialog_keys={"prompt": "Escape", "error": "Return"}, runs=[failing_installer_run()]),
    # A launch.json that names it.
    Scenario("launch_json_outside_bundle", service=plan(), check=check_launch_json_outside,
             prepare=launch_json_outside, runs=[installer_run()]),
    # A second central directory, found from the end, with other bytes.
    Scenario("two_directories", service=plan(archive=two_directories_archive),
             check=check_two_directories, runs=[installer_run()]),
    # Modes that anyone may write, and set-id bits.
    Scenario("open_modes", service=plan(archive=open_modes_archive), check=check_open_modes,
             runs=[installer_run()]),
    # A folder bomb at 40 KB/s, whose checksum is wrong.
    Scenario("folder_bomb",
             service=plan(archive=folder_bomb_archive,
                          faults={"version-info": {"sha256": "0" * 64},
                                  "download": {"slowMs": 100, "chunkBytes": 4000}}),
             check=check_folder_bomb, prepare=keep_configured(),
             dialog_keys={"prompt": "Escape", "error": "Return"}, timeout=150,
             runs=[failing_installer_run(trace=["mkdir", "mkdirat"], timeout=90)]),
]


# --- the network's proxy -------------------------------------------------------

PROXY = "http://%s:%d" % (launch_service.PROXY_HOST, launch_service.PROXY_PORT)
PROXY_PASSWORD = "s3cret"
PROXY_WITH_PASSWORD = "http://alice:%s@%s:%d" % (PROXY_PASSWORD, launch_service.PROXY_HOST,
                                                 launch_service.PROXY_PORT)
# Names that only the proxy knows, as on a corporate network.
ONLY_THE_PROXY_KNOWS = [launch_service.HOST, launch_service.DOWNLOAD_HOST]


def download_host_plan(**changes):
    """The service's plan, with the archive on a host of its own."""
    make = plan(**changes)

    def made(release, work_dir):
        result = make(release, work_dir)
        result["url"] = "https://%s/releases/%s" % (launch_service.DOWNLOAD_HOST,
                                                    os.path.basename(result["archive"]))
        return result
    return made


def proxy_log(outcome):
    path = os.path.join(outcome.sandbox.io, "proxy.log")
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as source:
        return [line.split("): ", 1)[1].strip() for line in source if "Request (file" in line]


def expect_through_proxy(outcome, expect):
    """The service's host and the download host, each through the proxy, and
    the log says so."""
    # The service's requests share one tunnel where they can (one more
    # CONNECT where the proxy asked for the password first).
    seen = proxy_log(outcome)
    expect.equal([line for index, line in enumerate(seen) if line not in seen[:index]],
                 ["CONNECT %s:443 HTTP/1.1" % launch_service.HOST,
                  "CONNECT %s:443 HTTP/1.1" % launch_service.DOWNLOAD_HOST],
                 "the hosts the proxy was asked for, in order (%r)" % seen)
    events = log_events(outcome)
    for host in ONLY_THE_PROXY_KNOWS:
        expect.true("proxy for %s: %s" % (host, PROXY) in events,
                    "the log names the proxy for " + host)


def check_proxy_only(outcome, expect, release):
    """The proxy is the only way out, and the only one that knows the
    service's names: the installation goes through it, for the service and
    for the download host alike."""
    expect_success(outcome, expect)
    expect_requests(outcome, expect, FRESH_REQUESTS)
    expect_bundle_is_release(outcome, expect, release)
    expect_launch_json(outcome, expect)
    expect.equal(outcome.starts(), [[PRODUCT]], "product starts")
    expect_through_proxy(outcome, expect)


def check_proxy_with_password(outcome, expect, release):
    check_proxy_only(outcome, expect, release)
    log = outcome.read(LOG).decode("utf-8", "replace")
    expect.true(PROXY_PASSWORD not in log, "the proxy's password stays out of the log")


PROXY_ASKS = ("Agent registration failed: The proxy %s:%d asks for a user name and password: give "
              "them in the system's proxy settings, then run Veltra Installer again"
              % (launch_service.PROXY_HOST, launch_service.PROXY_PORT))


def check_proxy_asks_password(outcome, expect, release):
    """A proxy that asks for a password and gets none: told at once, and
    what to do; nothing reached the service, nothing was written."""
    expect_failure(outcome, expect, PROXY_ASKS)
    expect.equal(outcome.requests, [], "requests to the service")
    expect.equal(sorted(os.listdir(outcome.path("/Applications"))), [], "/Applications")
    expect.equal(sorted(os.listdir(outcome.path("/tmp"))), [".X11-unix"], "the temporary directory")
    expect.equal(proxy_log(outcome), ["CONNECT %s:443 HTTP/1.1" % launch_service.HOST],
                 "the requests the proxy saw (asked once, never tried again)")


def check_no_proxy_direct(outcome, expect, release):
    """no_proxy sends the service's hosts past a proxy that is down."""
    expect_success(outcome, expect)
    expect_requests(outcome, expect, FRESH_REQUESTS)
    expect_bundle_is_release(outcome, expect, release)
    events = log_events(outcome)
    for host in ONLY_THE_PROXY_KNOWS:
        expect.true("proxy for %s: none" % host in events, "the log: no proxy for " + host)


PROXIES = [
    Scenario("proxy_only", service=download_host_plan(), check=check_proxy_only, proxy={},
             env={"https_proxy": PROXY}, runs=[installer_run(unknown_names=ONLY_THE_PROXY_KNOWS)]),
    Scenario("proxy_with_password", service=download_host_plan(), check=check_proxy_with_password,
             proxy={"basic": "alice:" + PROXY_PASSWORD}, env={"https_proxy": PROXY_WITH_PASSWORD},
             runs=[installer_run(unknown_names=ONLY_THE_PROXY_KNOWS)]),
    Scenario("proxy_asks_password", service=download_host_plan(),
             check=check_proxy_asks_password, proxy={"basic": "alice:" + PROXY_PASSWORD},
             env={"https_proxy": PROXY}, dialog_keys={"error": "Return"}, screen=(2048, 768),
             runs=[failing_installer_run(unknown_names=ONLY_THE_PROXY_KNOWS)]),
    # No proxy runs: the one named is down.
    Scenario("no_proxy_direct", service=download_host_plan(), check=check_no_proxy_direct,
             env={"https_proxy": PROXY, "no_proxy": ",".join(ONLY_THE_PROXY_KNOWS)},
             runs=[installer_run()]),
    # The proxy's name goes to a DNS server that never answers; the window is
    # closed while it is being resolved.
    Scenario("quit_while_proxy_resolves", service=download_host_plan(),
             check=check_quit_while_resolving, env={"https_proxy": PROXY},
             dialog_keys={"error": "Return"},
             runs=[failing_installer_run(silent_resolver=[launch_service.PROXY_HOST]
                                         + ONLY_THE_PROXY_KNOWS,
                                         signal_when_exists="/e2e/current-run",
                                         signal_delay=1.5)]),
]


SCENARIOS = {s.name: s for s in [
    # The sandbox itself, with the suite's probe server: mounts, read-only
    # root, loopback network, host name, trust store, and the error box
    # machinery (shown, answered, text read back).
    Scenario("sandbox", service="probe", probe=True, check=check_sandbox,
             dialog_keys={"error": "Return"},
             runs=[{"kind": "command", "timeout": 30,
                    "argv": ["curl", "-sS", "--fail",
                             "https://%s/v1/probe?from=curl" % launch_service.HOST]},
                   box_command("Download failed: Aborted", "Download failed: Aborted"),
                   box_command("Download failed: Abort3d", "Download failed: Aborted"),
                   {"kind": "command", "timeout": 30,
                    "argv": ["python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "probe_window.py"), "32", "96", "160"]}]),
    # The local launch service in the sandbox, on 443 under its real name,
    # asked by curl what the installer asks.
    Scenario("launch_service", service=plan(), check=check_launch_service,
             runs=[{"kind": "command", "timeout": 30, "argv": ["/bin/sh", "-c", SERVICE_CLIENT]}]),
    Scenario("fresh_install", service=plan(faults={"download": PACED}), check=check_fresh_install,
             runs=[installer_run()]),
    Scenario("reinstall_escape", service=plan(faults={"download": PACED}),
             check=check_reinstall_escape,
             dialog_keys={"prompt": "Escape"},
             runs=[installer_run(),
                   installer_run(files={CONFIG_DIR + "/stale.txt": "from before\n"})]),
    Scenario("existing_return", service=plan(), check=check_existing_return,
             dialog_keys={"prompt": "Return"}, runs=[installer_run(), installer_run()]),
    Scenario("broken_launch_json", service=plan(), check=check_broken_launch_json,
             prepare=lambda sandbox, harness: previous_bundle(
                 sandbox, harness, launch_json=BROKEN_LAUNCH_JSON),
             runs=[installer_run()]),
    Scenario("messages_shown", service=plan(messages=["Hi", "Yo"], faults={"download": SLOW}),
             check=check_messages_shown, runs=[installer_run()]),
    # A padded release at some 200 kB/s, with messages rotating.
    Scenario("frames_at_a_low_rate",
             service=plan(archive=padded_archive, messages=["Hi", "Yo"],
                          faults={"download": TRICKLE}),
             check=check_frames_at_a_low_rate, timeout=150, runs=[installer_run(timeout=90)]),
    # The registration's answer takes its time, so that the window's first
    # frame still shows "Connecting...", before "Downloading...".
    Scenario("messages_fail", service=plan(faults={"messages": {"status": 500, "body": HTML_PAGE % "500 Internal Server Error"},
                                  "install": {"delayMs": 2500}, "download": SLOW}),
             check=check_messages_fail, runs=[installer_run()]),
    Scenario("registration_refused",
             service=plan(faults={"install": {"status": 400, "json": {"error": {
                 "message": "This machine may not install Veltra"}}}}),
             check=check_registration_refused, prepare=keep_previous,
             dialog_keys={"error": "Return"}, runs=[failing_installer_run()]),
    Scenario("registration_503", service=plan(faults={"install": {"status": 503,
                                                          "body": HTML_PAGE % "503 Service Unavailable"}}),
             check=check_registration_503, prepare=keep_previous,
             dialog_keys={"error": "Return"}, runs=[failing_installer_run()]),
    Scenario("download_404", service=plan(faults={"download": {"status": 404, "body": HTML_PAGE % "404 Not Found"}}),
             check=check_download_404, prepare=keep_previous_with_launch_json,
             dialog_keys={"prompt": "Escape", "error": "Return"}, runs=[failing_installer_run()]),
    Scenario("download_resumed", service=plan(faults={"download": {"cutAt": [0.5]}}),
             check=check_download_resumed, runs=[installer_run()]),
    Scenario("stream_started_again",
             service=plan(faults={"download": {"noRanges": True, "cutAt": [0.5]}}),
             check=check_stream_started_again, runs=[installer_run()]),
    Scenario("checksum_mismatch", service=plan(faults={"version-info": {"sha256": "0" * 64}}),
             check=check_checksum_mismatch, prepare=keep_previous,
             dialog_keys={"error": "Return"}, runs=[failing_installer_run()]),
    Scenario("sigterm_download", service=plan(faults={"download": {"slowMs": 200, "chunkBytes": 4096}}),
             check=check_sigterm_download, prepare=keep_previous,
             dialog_keys={"error": "Return"},
             runs=[failing_installer_run(sigterm_after_requests=4)]),
    Scenario("hostile_archive", service=plan(archive="hostile"), check=check_hostile_archive,
             prepare=prepare_hostile, runs=[installer_run()]),
    Scenario("version_with_slash", service=plan(version=BAD_VERSION),
             check=check_version_with_slash, prepare=keep_previous,
             dialog_keys={"error": "Return"}, runs=[failing_installer_run()]),
    # A failed installation keeps the configured previous one exactly.
    kept_scenario("not_a_zip", "Failed to unzip: Failed to open zip file: Not a zip archive",
                  # Without a checksum to catch it first.
                  service=plan(faults={"version-info": {"sha256": None},
                                       "download": {"status": 200, "body": "not a zip\n",
                                                    "contentType": "application/zip"}})),
    kept_scenario("damaged_entry",
                  "Failed to unzip: Failed to read zip entry %s: CRC error" % DAMAGED_ENTRY,
                  service=plan(archive=damaged_archive)),
    # 300 KiB more than the previous bundle takes: room for the archive
    # (about 290 kB), which the download looks for, but not for the whole
    # release (about 350 kB unpacked): its last file does not fit.
    # Its box is wider than the default screen: the path and the reason.
    Scenario("disk_full", service=plan(), check=check_disk_full, prepare=keep_configured(),
             dialog_keys={"prompt": "Escape", "error": "Return"}, screen=(2048, 768),
             runs=[failing_installer_run(applications_headroom=300 * 1024)]),
    # Less room than the archive takes: the download says so before its
    # first byte.
    Scenario("applications_full", service=plan(), check=check_applications_full,
             prepare=keep_configured(), dialog_keys={"prompt": "Escape", "error": "Return"},
             screen=(2048, 768), runs=[failing_installer_run(applications_headroom=96 * 1024)]),
    # A link stands at the swap folder's name: it is removed by itself, and what
    # it leads to stays as it was.
    Scenario("swap_folder_taken", service=plan(), check=check_swap_taken,
             prepare=take_swap_name, dialog_keys={"prompt": "Escape"},
             runs=[installer_run()]),
    # A quit request in the middle of a large file, and during a download
    # whose data has stopped coming, ends the installation at once.
    # Unpacked whole after the download...
    Scenario("quit_extraction", service=plan(archive=unstreamable(large_entry_archive),
                                             faults={"download": PACED}),
             check=check_quit("Failed to unzip: Aborted"), prepare=keep_configured(),
             dialog_keys={"prompt": "Escape", "error": "Return"},
             runs=[failing_installer_run(signal_when_exists=INSTALL_SWAP + "/" + LARGE_ENTRY)]),
    # ...or while it downloads: the stream heeds the quit inside the file.
    Scenario("quit_streamed_large_file", service=plan(archive=large_entry_archive,
                                                      faults={"download": PACED}),
             check=check_quit("Download failed: Aborted"), prepare=keep_configured(),
             dialog_keys={"prompt": "Escape", "error": "Return"},
             runs=[failing_installer_run(signal_when_exists=INSTALL_SWAP + "/" + LARGE_ENTRY)]),
    Scenario("quit_stalled_download", service=plan(faults={"download": {"stallAt": [0.5]}}),
             check=check_quit("Download failed: Aborted"), prepare=keep_configured(),
             dialog_keys={"prompt": "Escape", "error": "Return"},
             runs=[failing_installer_run(sigterm_after_requests=5, sigterm_delay=1.0)]),
    # An installation killed at any moment leaves the previous installation
    # or the new one whole, and the next run succeeds (KILL_SWEEP); killed
    # right after the swap, the next run can start what is there.
    killed_then_again("killed_after_swap", None, check_killed_after_swap, bulk=5000,
                      second_key="Return", signal_when_exists=INSTALL_SWAP + "/" + PREVIOUS_MARKER),
    # The old bundle cannot be removed after the swap (a folder another
    # account installed): the installation still ends well, and the next
    # one passes over the remains.
    Scenario("old_bundle_stays", service=plan(), check=check_old_bundle_stays,
             prepare=keep_configured_with_locked_folder, dialog_keys={"prompt": "Escape"},
             runs=[installer_run(read_only=[LOCKED]), installer_run()]),
    # The configuration folder is a link to a folder kept elsewhere: the link
    # is replaced, what it leads to is left as it was.
    Scenario("linked_configuration", service=plan(), check=check_linked_configuration,
             prepare=link_configuration, dialog_keys={"prompt": "Escape"},
             runs=[installer_run()]),
    # The new configuration cannot be written (a read-only home): nothing of
    # the installation changes.
    kept_scenario("configuration_unwritable",
                  "Failed to create launch configuration: Directory creation failed: "
                  + CONFIG_SWAP + ": Read-only file system", read_only=[APPLICATION_SUPPORT]),
    # A quit after the extraction's last report (held at the new
    # configuration's file until the signal has landed) still aborts. The
    # pipe is made while the (slow) download runs, long before it is met.
    Scenario("quit_before_swap", service=plan(faults={"download": PACED}),
             check=check_quit_before_swap, prepare=keep_configured(),
             dialog_keys={"prompt": "Escape", "error": "Return"},
             runs=[failing_installer_run(signal_when_gone=ARCHIVE,
                                         fifo={"path": CONFIG_SWAP + "/launch.json",
                                               "when_exists": ARCHIVE})]),
    # A quit while the prompt is open wins over choosing to launch.
    Scenario("quit_during_prompt", service=plan(), check=check_quit_during_prompt,
             prepare=keep_configured(),
             dialog_keys={"prompt": "signal+Return", "error": "Return"},
             runs=[failing_installer_run(signal_when_exists="/e2e/signal-request")]),
] + KILL_SWEEP + DESKTOP_DAY + ACCOUNTS_AND_LAUNCHES + FULL_DISKS_AND_NAMES + HOSTILE_RELEASES
   + PROXIES}
