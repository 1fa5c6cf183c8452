#!/usr/bin/env python3
"""Builds the sample release of Veltra and a hostile archive.

The release is a small application bundle staged in a directory (so that tests
can compare an installation with it) and zipped with Info-ZIP exactly as a
release would be: `zip --symlinks -r`, which keeps Unix modes and stores
symbolic links as links. It holds files of every mode the installer must
restore (0755, 0644, 0600, 0700) and the symbolic links of a framework.

The hostile archive holds link entries that point out of the bundle followed
by entries that would be written through them. Info-ZIP cannot make such
entries from a real tree, so they are crafted with zipfile.
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import warnings
import zipfile

# The bundle's regular files: path below the bundle, mode, content (None: the
# product executable).
FILES = [
    ("Contents/Info.plist", 0o644, None),
    ("Contents/MacOS/Veltra", 0o755, "product"),
    ("Contents/Helpers/veltra-updater", 0o700, b"#!/bin/sh\n# Sample helper: does nothing.\nexit 0\n"),
    ("Contents/Resources/welcome.txt", 0o644, b"Welcome to Veltra.\n"),
    ("Contents/Resources/license.key", 0o600, b"VELTRA-SAMPLE-LICENSE-0000\n"),
    ("Contents/Resources/sample.dat", 0o644, "data"),
    ("Contents/Frameworks/VeltraCore.framework/Versions/A/VeltraCore", 0o755,
     b"VeltraCore sample framework binary\n"),
    ("Contents/Frameworks/VeltraCore.framework/Versions/A/Resources/Info.plist", 0o644, None),
]

# The framework's links, as a real framework has them: path, link text.
LINKS = [
    ("Contents/Frameworks/VeltraCore.framework/Versions/Current", "A"),
    ("Contents/Frameworks/VeltraCore.framework/VeltraCore", "Versions/Current/VeltraCore"),
    ("Contents/Frameworks/VeltraCore.framework/Resources", "Versions/Current/Resources"),
]

SAMPLE_DATA_SIZE = 256 * 1024


def plist(identifier, name):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
        '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
        '<plist version="1.0">\n<dict>\n'
        f"  <key>CFBundleIdentifier</key>\n  <string>{identifier}</string>\n"
        f"  <key>CFBundleExecutable</key>\n  <string>{name}</string>\n"
        "</dict>\n</plist>\n"
    ).encode()


def sample_data():
    # Incompressible but reproducible, so the archive keeps a real size and a
    # download of it takes measurable time when the service throttles it.
    state = 0x2545F491
    out = bytearray()
    while len(out) < SAMPLE_DATA_SIZE:
        state = (state * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        out += (state >> 24).to_bytes(5, "little")
    return bytes(out[:SAMPLE_DATA_SIZE])


def content_of(path, content, product):
    if content == "product":
        with open(product, "rb") as source:
            return source.read()
    if content == "data":
        return sample_data()
    if content is None:
        if "VeltraCore" in path:
            return plist("example.veltra.core", "VeltraCore")
        return plist("example.veltra", "Veltra")
    return content


def stage(stage_dir, product):
    if os.path.lexists(stage_dir):
        shutil.rmtree(stage_dir)
    for path, mode, content in FILES:
        target = os.path.join(stage_dir, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(content_of(path, content, product))
        os.chmod(target, mode)
    for path, text in LINKS:
        os.symlink(text, os.path.join(stage_dir, path))
    for directory, _, _ in os.walk(stage_dir):
        os.chmod(directory, 0o755)


def make_release(stage_dir, archive):
    if os.path.lexists(archive):
        os.remove(archive)
    subprocess.run(["zip", "-q", "--symlinks", "-r", os.path.abspath(archive), "Contents"],
                   cwd=stage_dir, check=True)


def entry(name, mode, kind):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.create_system = 3  # Unix: the upper 16 bits are the mode
    info.external_attr = (kind | mode) << 16
    if kind == stat.S_IFDIR:
        info.external_attr |= 0x10  # MS-DOS directory bit, as zip sets it
    return info


def make_hostile(archive, product):
    """Escapes the installer must refuse, each aimed at a place a test checks:
    an absolute link to a directory outside, a relative link climbing out of
    the bundle, and a link to a file outside followed by a regular file of the
    same name."""
    with open(product, "rb") as source:
        executable = source.read()
    if os.path.lexists(archive):
        os.remove(archive)
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(entry("Contents/", 0o755, stat.S_IFDIR), b"")
        z.writestr(entry("Contents/MacOS/", 0o755, stat.S_IFDIR), b"")
        z.writestr(entry("Contents/MacOS/Veltra", 0o755, stat.S_IFREG), executable)
        z.writestr(entry("Contents/x", 0o777, stat.S_IFLNK), b"/tmp")
        z.writestr(entry("Contents/x/evil", 0o644, stat.S_IFREG), b"written through a link\n")
        z.writestr(entry("Contents/up", 0o777, stat.S_IFLNK), b"../../..")
        z.writestr(entry("Contents/up/tmp/evil-relative", 0o644, stat.S_IFREG),
                   b"written through a relative link\n")
        z.writestr(entry("Contents/profile", 0o777, stat.S_IFLNK), b"/Users/tester/.profile")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the duplicate name is the point
            z.writestr(entry("Contents/profile", 0o644, stat.S_IFREG),
                       b"overwritten through a link\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--product", required=True, help="the built sample product executable")
    parser.add_argument("--stage", required=True, help="directory to stage the bundle in")
    parser.add_argument("--release", required=True, help="release zip to write")
    parser.add_argument("--hostile", required=True, help="hostile zip to write")
    args = parser.parse_args()
    stage(args.stage, args.product)
    make_release(args.stage, args.release)
    make_hostile(args.hostile, args.product)
    return 0


if __name__ == "__main__":
    sys.exit(main())
