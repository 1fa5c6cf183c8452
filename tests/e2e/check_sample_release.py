#!/usr/bin/env python3
"""Checks the sample release the build made, before any scenario relies on
it: Info-ZIP's unzip restores exactly the staged bundle (modes, links,
bytes), and the hostile archive holds its escapes in order.

Usage: check_sample_release.py STAGE_DIR RELEASE_ZIP HOSTILE_ZIP
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tools", "sandbox"))

from harness import Expect  # noqa: E402
from scenario import tree  # noqa: E402

HOSTILE_ENTRIES = [
    # name, kind, mode, link text
    ("Contents/", "directory", 0o755, None),
    ("Contents/MacOS/", "directory", 0o755, None),
    ("Contents/MacOS/Veltra", "file", 0o755, None),
    ("Contents/x", "link", 0o777, "/tmp"),
    ("Contents/x/evil", "file", 0o644, None),
    ("Contents/up", "link", 0o777, "../../.."),
    ("Contents/up/tmp/evil-relative", "file", 0o644, None),
    ("Contents/profile", "link", 0o777, "/Users/tester/.profile"),
    ("Contents/profile", "file", 0o644, None),
]


def kind_of(mode):
    if stat.S_ISDIR(mode):
        return "directory"
    if stat.S_ISLNK(mode):
        return "link"
    return "file"


def main():
    stage, release, hostile = sys.argv[1:4]
    expect = Expect()

    unpacked = tempfile.mkdtemp(prefix="vlt-test-")
    try:
        subprocess.run(["unzip", "-q", release, "-d", unpacked], check=True)
        staged, restored = tree(stage), tree(unpacked)
        expect.equal(sorted(restored), sorted(staged), "entries unzipped from the release")
        for path, entry in staged.items():
            expect.equal(restored.get(path), entry, "unzipped " + path)
        modes = {path: entry[1] for path, entry in staged.items() if entry[0] == "file"}
        expect.equal(sorted(set(modes.values())), [0o600, 0o644, 0o700, 0o755],
                     "the modes the release carries")
        expect.equal(sorted(p for p, e in staged.items() if e[0] == "link"), [
            "Contents/Frameworks/VeltraCore.framework/Resources",
            "Contents/Frameworks/VeltraCore.framework/VeltraCore",
            "Contents/Frameworks/VeltraCore.framework/Versions/Current"], "the framework's links")
    finally:
        shutil.rmtree(unpacked)

    with zipfile.ZipFile(hostile) as archive:
        found = []
        for info in archive.infolist():
            mode = info.external_attr >> 16
            link = archive.read(info).decode() if stat.S_ISLNK(mode) else None
            found.append((info.filename, kind_of(mode), stat.S_IMODE(mode), link))
    expect.equal(found, HOSTILE_ENTRIES, "entries of the hostile archive")

    for failure in expect.failures:
        print("  - " + failure)
    print("FAILED" if expect.failures else "passed")
    return 1 if expect.failures else 0


if __name__ == "__main__":
    sys.exit(main())
