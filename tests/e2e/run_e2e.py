#!/usr/bin/env python3
"""Runs one end-to-end scenario of Veltra Installer, or lists them.

  run_e2e.py --build-dir build/default --out DIR SCENARIO
  run_e2e.py --list

The installer, the sample release and its staging directory are found in the
build directory unless given. Screenshots, the sandbox's directories and the
logs stay in DIR for inspection. Exit status: 0 passed, 1 failed, 77 skipped
(this machine cannot make the sandbox).
"""

import argparse
import os
import sys
import traceback

# The sources stay clean: no byte-code caches beside them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SKIPPED, Expect, Failed, Harness, sandbox_available  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402


def release_of(args):
    sample = os.path.join(args.build_dir, "tools", "sample_release")
    return {"stage": args.stage or os.path.join(sample, "stage"),
            "zip": args.release or os.path.join(sample, "veltra-release.zip"),
            "hostile": args.hostile or os.path.join(sample, "veltra-hostile.zip")}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", nargs="?")
    parser.add_argument("--list", action="store_true")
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
    if args.scenario not in SCENARIOS:
        parser.error("unknown scenario %r; --list names them" % args.scenario)
    scenario = SCENARIOS[args.scenario]

    why = sandbox_available()
    if why:
        print("skipped: bubblewrap cannot make the sandbox here: " + why)
        return SKIPPED

    build_dir = os.path.abspath(args.build_dir)
    out = os.path.abspath(args.out or os.path.join(build_dir, "tests", "e2e", "output", scenario.name))
    os.makedirs(out, exist_ok=True)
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


if __name__ == "__main__":
    sys.exit(main())
