#!/usr/bin/env python3
"""Runs one end-to-end scenario of Veltra Installer, or lists them.

  run_e2e.py --build-dir build/default --out DIR SCENARIO
  run_e2e.py --list
  run_e2e.py --demo --build-dir build/default --out DIR

--demo installs the sample release the way a person would see it: in a window
on $DISPLAY when there is one (the person answers any dialog), otherwise on a
private Xvfb whose frames are saved as PNG files; then it prints what happened
and exits with the installer's status.

The installer, the sample release and its staging directory are found in the
build directory unless given. Screenshots, the sandbox's directories and the
logs stay in DIR for inspection. Exit status: 0 passed, 1 failed, 77 skipped
(this machine cannot make the sandbox).
"""

import argparse
import os
import shutil
import sys
import traceback

# The sources stay clean: no byte-code caches beside them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from display import Display  # noqa: E402
from harness import SKIPPED, Expect, Failed, Harness, sandbox_available  # noqa: E402
from sandbox import fuse_available  # noqa: E402
from scenarios import BUNDLE, LAUNCH_JSON, SCENARIOS, Scenario, installer_run, plan, tree  # noqa: E402


def release_of(args):
    sample = os.path.join(args.build_dir, "tools", "sample_release")
    return {"stage": os.path.abspath(args.stage or os.path.join(sample, "stage")),
            "zip": os.path.abspath(args.release or os.path.join(sample, "veltra-release.zip")),
            "hostile": os.path.abspath(args.hostile or os.path.join(sample, "veltra-hostile.zip"))}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", nargs="?")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--build-dir", default="build/default")
    parser.add_argument("--out")
    parser.add_argument("--installer")
    parser.add_argument("--stage")
    parser.add_argument("--release")
    parser.add_argument("--hostile")
    args = parser.parse_args()

    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if args.demo:
        return demo(args)
    if args.scenario not in SCENARIOS:
        parser.error("unknown scenario %r; --list names them" % args.scenario)
    scenario = SCENARIOS[args.scenario]

    why = sandbox_available()
    if why:
        print("skipped: bubblewrap cannot make the sandbox here: " + why)
        return SKIPPED
    # A run on a file system without the atomic exchange mounts one (bindfs).
    why = any(run.get("without_exchange") for run in scenario.runs) and fuse_available()
    if why:
        print("skipped: no file system without the atomic exchange can be mounted here: " + why)
        return SKIPPED

    build_dir = os.path.abspath(args.build_dir)
    out = os.path.abspath(args.out or os.path.join(build_dir, "tests", "e2e", "output", scenario.name))
    # Nothing of an earlier run may be taken for this one's.
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    installer = args.installer or os.path.join(build_dir, "app", "veltra-installer")
    release = release_of(args)
    harness = Harness(build_dir, out, installer, release)
    try:
        outcome = harness.run(scenario)
    except Failed as failure:
        print("FAILED %s: %s" % (scenario.name, failure))
        return 1
    except NotImplementedError as missing:
        print("FAILED %s: %s" % (scenario.name, missing))
        return 1
    except Exception:
        traceback.print_exc()
        return 1

    expect = Expect()
    try:
        scenario.check(outcome, expect, release)
    except Exception:
        expect.failures.append("the check itself failed:\n" + traceback.format_exc())
    for index, run in enumerate(outcome.runs):
        print("run %d: status %s in %s s; stderr %r" % (index, run.get("status"), run.get("seconds"),
                                                       run.get("stderr")))
    print("frames: %d, dialogs: %s; output in %s" % (len(outcome.frames),
                                                      [d.kind for d in outcome.dialogs], out))
    if expect.failures:
        print("FAILED %s:" % scenario.name)
        for failure in expect.failures:
            print("  - " + failure)
        return 1
    print("passed " + scenario.name)
    return 0


DEMO_MESSAGES = ["Getting Veltra ready", "Fetching the latest release", "Almost there"]


def demo(args):
    why = sandbox_available()
    if why:
        print("bubblewrap cannot make the sandbox here: " + why)
        return 1
    build_dir = os.path.abspath(args.build_dir)
    out = os.path.abspath(args.out or os.path.join(build_dir, "demo"))
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    release = release_of(args)
    harness = Harness(build_dir, out, args.installer or os.path.join(build_dir, "app", "veltra-installer"),
                      release)
    # A gentle pace, so the bar can be watched filling.
    service = plan(messages=DEMO_MESSAGES, faults={"download": {"slowMs": 40, "chunkBytes": 4096}})
    visible = os.environ.get("DISPLAY")
    if visible:
        print("Running the installer in a sandbox, in a window on %s." % visible)
    else:
        print("No display: running the installer on a private virtual display (Xvfb).")

    def scenario(with_service):
        return Scenario("demo", runs=[installer_run(timeout=300)], check=None, service=with_service,
                        dialog_keys={} if visible else {"error": "Return", "prompt": "Return"},
                        timeout=600)

    try:
        with Display(existing=visible) as display:
            try:
                outcome = harness.run(scenario(service), display)
            except NotImplementedError as missing:
                print("Note: %s; the installer runs without a launch service." % missing)
                outcome = harness.run(scenario(None), display)
    except Failed as failure:
        print("The run went wrong: %s" % failure)
        return 1
    return report(outcome, visible)


def report(outcome, visible):
    run = outcome.runs[0] if outcome.runs else {"status": 1, "stderr": ""}
    print()
    print("Installed bundle (/Applications/Veltra.app):")
    if outcome.exists(BUNDLE):
        for path, (kind, detail, _) in sorted(tree(outcome.path(BUNDLE)).items()):
            if kind == "file":
                print("  %s  %s" % (oct(detail)[2:].rjust(4, "0"), path))
            elif kind == "link":
                print("  link  %s -> %s" % (path, detail))
            else:
                print("  dir   %s/" % path)
    else:
        print("  (nothing installed)")
    print()
    print("launch.json:")
    print("  " + (outcome.read(LAUNCH_JSON).decode("utf-8", "replace").rstrip("\n").replace("\n", "\n  ")
                  if outcome.exists(LAUNCH_JSON) else "(none)"))
    print()
    print("The product's start record ($HOME/veltra-started.txt):")
    starts = outcome.starts()
    for argv in starts:
        print("  started: " + " ".join(argv))
    if not starts:
        print("  (never started)")
    print()
    print("Requests the launch service saw:")
    for request in outcome.requests:
        print("  %s %s%s  (%s, body %s bytes)" % (request["method"], request["path"],
                                                 "?" + request["query"] if request["query"] else "",
                                                 request["user_agent"], request["body_length"]))
    if not outcome.requests:
        print("  (none)")
    print()
    detached = run.get("volume_detached_after")
    print("Installer volume: " + ("detached %.1f s after the installer ended" % detached
                                  if detached is not None else "still mounted"))
    if not visible:
        print("Frames of the window: %d PNG files in %s" % (len(outcome.frames),
                                                             os.path.join(outcome.out_dir, "frames")))
    if run.get("stderr"):
        print("Standard error: " + run["stderr"].rstrip("\n"))
    print("veltra-installer exited with status %s" % run["status"])
    return run["status"] if isinstance(run["status"], int) and run["status"] >= 0 else 1


if __name__ == "__main__":
    sys.exit(main())
