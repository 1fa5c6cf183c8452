#!/usr/bin/env python3
"""Measures a whole installation against the physical limit of a windowed
installer, in the end-to-end sandbox, against the local launch service.

  bench.py --build-dir build/default [--rounds 3] [--rate MB/s] [--out DIR]

It makes a release of about 100 MB and 2,000 entries (small files, a few
large ones of random bytes, links), then alternates, round after round:
  installer   the real veltra-installer installing it, start to exit;
  windowed    in the same sandbox, curl downloads the same address and
              bsdtar extracts it, then sync flushes what it wrote to the
              disk (as the installer does before its swap, so that an
              installation survives a power cut), while a bare SDL window
              with the installer's renderer (veltra-bench-window) stays open,
              drawing only when its picture changes (its first frame, and an
              expose), as the installer does;
  alone       curl, bsdtar and sync alone;
  streamed    curl piped into bsdtar, which unpacks as the bytes arrive,
              then sync: the reference for an installation that is done
              when its last byte arrives.
With --rate the service sends the archive at that many MB/s. It prints each
run with its wall time and its CPU seconds (user and system, of the program
and the children it waited for, as wait4 counts them), the medians, the
ratios (of wall time and of CPU seconds), the installer's frames drawn, how the installer's time splits (start-up,
requests, download, extraction, the rest), the first frame of the bare window
and of the installer, the longest time the installer's events went unread
after its first frame, and the peak resident set of each, and ends with one
line: the installer's median over the windowed reference's.
"""

import argparse
import calendar
import os
import random
import re
import shutil
import statistics
import sys
import time
import zipfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sandbox"))

import launch_service  # noqa: E402
from harness import Failed, Harness, sandbox_available  # noqa: E402
from scenario import LOG, Scenario, installer_run, plan  # noqa: E402

LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{3})Z Veltra Installer [\d.]+: (.*)$")


def installer_phases(outcome, total):
    """How the installer's run splits, from its log: start-up (to the first
    step), requests, download, extraction, the rest (replacing, launching,
    exit), plus the window's first frame and its longest time without
    reading events. None when the log is not there."""
    if not outcome.exists(LOG):
        return None
    events = []
    for line in outcome.read(LOG).decode("utf-8", "replace").splitlines():
        match = LOG_LINE.match(line)
        if match:
            when = calendar.timegm(time.strptime(match.group(1), "%Y-%m-%dT%H:%M:%S"))
            events.append((when + int(match.group(2)) / 1000, match.group(3)))

    def at(prefix):
        return next((when for when, event in events if event.startswith(prefix)), None)

    def figure(prefix, pattern):
        event = next((event for _, event in events if event.startswith(prefix)), "")
        found = re.search(pattern, event)
        return float(found.group(1)) if found else None

    start, installing, downloaded = at("start"), at("installing"), at("downloaded ")
    finished = at("finished")
    download = figure("downloaded ", r" in ([\d.]+) s")
    extraction = figure("extracted ", r" in ([\d.]+) s")
    if None in (start, installing, downloaded, download, extraction):
        return None
    phases = {
        "start-up": installing - start,
        "requests": downloaded - download - installing,
        "download": download,
        "extraction": extraction,
    }
    phases["rest"] = total - sum(phases.values())
    # When the last byte came, and when the installer was done, from its start.
    phases["last byte"] = downloaded - start
    phases["done"] = (finished if finished is not None else start + total) - start
    phases["first frame"] = figure("window: ", r"first frame after ([\d.]+) s")
    phases["frames"] = figure("window: ", r"; (\d+) frames")
    phases["events unread"] = figure("window: ", r"at most ([\d.]+) s")
    return phases


def make_release(path, entries, megabytes):
    """A reproducible release: LARGE files of random bytes carry most of the
    size, the rest are small text files and a few links."""
    if os.path.exists(path):
        return path
    rng = random.Random(20261215)
    large = 12
    links = 40
    large_bytes = megabytes * 1000 * 1000 // large
    folders = ["Contents/", "Contents/MacOS/", "Contents/Resources/", "Contents/Resources/large/",
               "Contents/Resources/links/", "Contents/Resources/small/"]
    folders += ["Contents/Resources/small/%02d/" % index for index in range(40)]
    with zipfile.ZipFile(path + ".part", "w", compression=zipfile.ZIP_DEFLATED,
                         compresslevel=1) as archive:
        # Folder entries first, as zip and ditto write them.
        for folder in folders:
            info = zipfile.ZipInfo(folder)
            info.create_system = 3
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, "")
        product = zipfile.ZipInfo("Contents/MacOS/Veltra")
        product.create_system = 3
        product.external_attr = 0o100755 << 16
        archive.writestr(product, "#!/bin/sh\nexit 0\n")
        for index in range(large):
            archive.writestr("Contents/Resources/large/%02d.bin" % index, rng.randbytes(large_bytes))
        for index in range(entries - large - links - 1 - len(folders)):
            words = " ".join(rng.choice(("veltra", "bundle", "frame", "status", "bar", "window"))
                             for _ in range(rng.randint(50, 3000)))
            archive.writestr("Contents/Resources/small/%02d/%04d.txt" % (index % 40, index), words)
        for index in range(links):
            info = zipfile.ZipInfo("Contents/Resources/links/%02d" % index)
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            archive.writestr(info, "../small/%02d" % index)
    os.rename(path + ".part", path)
    return path


def scenarios(archive, window_program, rate, outage=0):
    faults = {}
    if rate:
        # Pieces every 5 ms make the rate.
        faults["download"] = {"slowMs": 5, "chunkBytes": max(1, int(rate * 1e6 * 0.005))}
    service = plan(archive=lambda release, work_dir: archive, faults=faults)
    url = "https://%s/releases/%s" % (launch_service.HOST, os.path.basename(archive))
    # The same durability as the installer's: one syncfs for the file system
    # that holds the unpacked tree.
    work = ("curl -sS --fail -o /tmp/r.zip %s && mkdir /tmp/r && bsdtar -xf /tmp/r.zip -C /tmp/r"
            " && sync -f /tmp/r" % url)
    streamed = ("set -o pipefail; mkdir /tmp/r && curl -sS --fail %s | bsdtar -xf - -C /tmp/r"
                " && sync -f /tmp/r" % url)
    # The window ends when its standard input does: once the work is done.
    windowed = ("mkfifo /tmp/window && { %s </tmp/window >/e2e/window.out 2>&1 & } "
                "&& window=$! && exec 3>/tmp/window && %s; status=$?; exec 3>&-; "
                "wait $window || status=1; exit $status" % (window_program, work))
    command = {"kind": "command", "timeout": 600}
    if outage:
        # The installer alone, once as it is and once with the service gone
        # for `outage` seconds after the download's first bytes: what the
        # second costs more is what the wait costs.
        gone = {"after_requests": 4, "delay": 0.5, "seconds": outage}
        return {
            "installer": Scenario("installer", service=service, check=None, timeout=900,
                                  dialog_keys={"error": "Return"},
                                  runs=[installer_run(timeout=600, eject_watch=0)]),
            "outage": Scenario("outage", service=service, check=None, timeout=900,
                               dialog_keys={"error": "Return"},
                               runs=[installer_run(timeout=600, eject_watch=0, outage=gone)]),
        }
    return {
        "installer": Scenario("installer", service=service, check=None, timeout=900,
                              dialog_keys={"error": "Return"},
                              runs=[installer_run(timeout=600, eject_watch=0)]),
        "windowed": Scenario("windowed", service=service, check=None, timeout=900,
                             runs=[dict(command, argv=["/bin/sh", "-c", windowed])]),
        "alone": Scenario("alone", service=service, check=None, timeout=900,
                          runs=[dict(command, argv=["/bin/sh", "-c", work])]),
        "streamed": Scenario("streamed", service=service, check=None, timeout=900,
                             runs=[dict(command, argv=["/bin/bash", "-c", streamed])]),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build/default")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rate", type=float, default=0, help="MB/s; 0 for the full speed")
    parser.add_argument("--entries", type=int, default=2000)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--outage", type=float, default=0,
                        help="seconds the service is gone in the middle of the download: "
                             "measures only what the installer spends while it waits")
    parser.add_argument("--out")
    args = parser.parse_args()

    why = sandbox_available()
    if why:
        print("bubblewrap cannot make the sandbox here: " + why)
        return 1
    build = os.path.abspath(args.build_dir)
    out = os.path.abspath(args.out or os.path.join(build, "bench"))
    os.makedirs(out, exist_ok=True)
    archive = make_release(os.path.join(out, "bench-%d-%d.zip" % (args.megabytes, args.entries)),
                           args.entries, args.megabytes)
    with zipfile.ZipFile(archive) as check:
        count = len(check.infolist())
    print("release: %s, %.1f MB, %d entries; rate: %s" % (
        archive, os.path.getsize(archive) / 1e6, count,
        "%.0f MB/s" % args.rate if args.rate else "loopback, full speed"))

    window_program = os.path.join(build, "tools", "bench", "veltra-bench-window")
    installer = os.path.join(build, "app", "veltra-installer")
    kinds = scenarios(archive, window_program, args.rate, args.outage)
    seconds = {kind: [] for kind in kinds}
    cpu = {kind: [] for kind in kinds}
    rss = {kind: [] for kind in kinds}
    first_frames = []
    phases = []
    for round_index in range(args.rounds):
        order = list(kinds) if round_index % 2 == 0 else list(reversed(list(kinds)))
        for kind in order:
            run_dir = os.path.join(out, "round-%d-%s" % (round_index, kind))
            shutil.rmtree(run_dir, ignore_errors=True)
            os.makedirs(run_dir)
            harness = Harness(build, run_dir, installer, {"zip": archive, "stage": None,
                                                          "hostile": None})
            try:
                outcome = harness.run(kinds[kind])
            except Failed as failure:
                print("round %d, %s: the run went wrong: %s" % (round_index, kind, failure))
                return 1
            run = outcome.runs[0]
            if run["status"] != 0:
                print("round %d, %s: status %s, %s" % (round_index, kind, run["status"],
                                                        run.get("stderr", "").strip()))
                return 1
            seconds[kind].append(run["seconds"])
            cpu[kind].append(run["cpu_seconds"])
            rss[kind].append(run["max_rss_kb"] / 1024)
            note = ""
            window_out = os.path.join(outcome.sandbox.io, "window.out")
            if kind == "windowed" and os.path.exists(window_out):
                with open(window_out) as source:
                    text = source.read().strip()
                note = "  (" + text + ")"
                if text.startswith("first frame at "):
                    first_frames.append(float(text.split()[3]))
            if kind == "installer" or kind == "outage":
                split = installer_phases(outcome, run["seconds"])
                if split and kind == "installer":
                    phases.append(split)
                    note = "  (" + ", ".join("%s %.3f s" % item for item in split.items()) + ")"
            print("round %d  %-9s %7.3f s  CPU %6.3f s  peak RSS %6.1f MB%s" % (
                round_index, kind, run["seconds"], cpu[kind][-1], rss[kind][-1], note))

    median = {kind: statistics.median(values) for kind, values in seconds.items()}
    median_cpu = {kind: statistics.median(values) for kind, values in cpu.items()}
    print()
    for kind in kinds:
        print("median %-9s %7.3f s  CPU %6.3f s  peak RSS %6.1f MB" % (
            kind, median[kind], median_cpu[kind], statistics.median(rss[kind])))
    if phases:
        print("installer, medians: " + ", ".join(
            "%s %.3f s" % (name, statistics.median(p[name] for p in phases))
            for name in phases[0]
            if name not in ("first frame", "events unread", "last byte", "done", "frames")))
        last = statistics.median(p["last byte"] for p in phases)
        done = statistics.median(p["done"] for p in phases)
        print("installer, medians: last byte at %.3f s, done at %.3f s (%+.3f s after it)"
              % (last, done, done - last))
    if first_frames:
        print("bare window's first frame: %.0f ms after its start (median)"
              % statistics.median(first_frames))
    frames = [p["first frame"] for p in phases if p.get("first frame") is not None]
    if frames:
        print("installer's first frame: %.0f ms after its start (median)"
              % (statistics.median(frames) * 1000))
    if frames and first_frames:
        print("first frame, installer - bare window: %+.0f ms"
              % (statistics.median(frames) * 1000 - statistics.median(first_frames)))
    gaps = [p["events unread"] for p in phases if p.get("events unread") is not None]
    if gaps:
        print("longest time the installer's events went unread after its first frame: %.0f ms"
              % (max(gaps) * 1000))
    if args.outage:
        print("CPU seconds while the service was gone for %.0f s: %.3f s (the run with the "
              "outage, %.3f s, less the run without, %.3f s; medians)" % (
                  args.outage, median_cpu["outage"] - median_cpu["installer"],
                  median_cpu["outage"], median_cpu["installer"]))
        return 0
    drawn = [p["frames"] for p in phases if p.get("frames") is not None]
    if drawn:
        print("installer's frames drawn: %d (median)" % statistics.median(drawn))
    for kind in ("streamed", "alone", "windowed"):
        if median_cpu[kind] > 0:
            print("CPU seconds, installer / %-9s %.2fx" % (kind + ":", median_cpu["installer"]
                                                          / median_cpu[kind]))
    print("installer / alone:    %.2fx" % (median["installer"] / median["alone"]))
    print("installer / streamed: %.2fx" % (median["installer"] / median["streamed"]))
    print("windowed / alone:     %.2fx" % (median["windowed"] / median["alone"]))
    print("peak RSS, installer - windowed: %+.1f MB" % (
        statistics.median(rss["installer"]) - statistics.median(rss["windowed"])))
    print("installer / windowed reference: %.2fx" % (median["installer"] / median["windowed"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
