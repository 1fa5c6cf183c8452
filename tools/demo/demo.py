#!/usr/bin/env python3
"""Installs the sample release the way a person would see it.

  demo.py --build-dir build/default --out DIR

The real installer runs in the sandbox (tools/sandbox) against the local
launch service: in a window on $DISPLAY when there is one (the person answers
any dialog), otherwise on a private Xvfb whose frames are saved as PNG files
in DIR/frames. Then it prints what happened and exits with the installer's
status (1 when this machine cannot make the sandbox).

The installer, the sample release and its staged bundle are found in the
build directory unless given. The sandbox's directories and the logs stay in
DIR for inspection.
"""

import argparse
import os
import shutil
import sys

# The sources stay clean: no byte-code caches beside them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "sandbox"))

from display import Display  # noqa: E402
from harness import Failed, Harness, add_run_options, run_from, sandbox_available  # noqa: E402
from scenario import BUNDLE, LAUNCH_JSON, Scenario, installer_run, plan, tree  # noqa: E402

MESSAGES = ["Getting Veltra ready", "Fetching the latest release", "Almost there"]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    add_run_options(parser)
    args = parser.parse_args()

    why = sandbox_available()
    if why:
        print("bubblewrap cannot make the sandbox here: " + why)
        return 1
    build_dir, installer, release = run_from(args)
    out = os.path.abspath(args.out or os.path.join(build_dir, "demo"))
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    harness = Harness(build_dir, out, installer, release)
    # A gentle pace, so the bar can be watched filling.
    service = plan(messages=MESSAGES, faults={"download": {"slowMs": 40, "chunkBytes": 4096}})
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
