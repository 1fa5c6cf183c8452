#!/usr/bin/env python3
"""Runs one end-to-end scenario of Veltra Installer, or lists them.

  run_e2e.py --build-dir build/default --out DIR SCENARIO
  run_e2e.py --list

The harness, the sandbox and the driver inside it are shared with the demo
(tools/sandbox); the scenarios are the suite's own (scenarios.py).

The installer, the sample release and its staged bundle are found in the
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
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, os.pardir, os.pardir, "tools", "sandbox")]

from harness import SKIPPED, Expect, Failed, Harness, add_run_options, run_from, sandbox_available  # noqa: E402
from sandbox import fuse_available  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", nargs="?")
    parser.add_argument("--list", action="store_true")
    add_run_options(parser)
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
    # A run on a file system without the atomic exchange mounts one (bindfs).
    why = any(run.get("without_exchange") for run in scenario.runs) and fuse_available()
    if why:
        print("skipped: no file system without the atomic exchange can be mounted here: " + why)
        return SKIPPED

    build_dir, installer, release = run_from(args)
    out = os.path.abspath(args.out or os.path.join(build_dir, "tests", "e2e", "output", scenario.name))
    # Nothing of an earlier run may be taken for this one's.
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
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
