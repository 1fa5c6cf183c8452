#!/usr/bin/env python3
"""Checks and describes one application bundle that the macOS cross-check
linked:

    inspect_bundle.py <Veltra Installer.app> <x86_64|aarch64> <minimum macOS>

The executable must be a Mach-O executable for that architecture whose
minimum system is the given one; Info.plist must name the executable, the
icon, the identifier, the version and the minimum system; the icon must be
an icns file. Prints what it found, one line each; exits 1 with the reason
when something is not as it must be.
"""

import os
import plistlib
import struct
import sys

CPU_TYPES = {"x86_64": 0x01000007, "aarch64": 0x0100000C}
MH_MAGIC_64 = 0xFEEDFACF
MH_EXECUTE = 2
LC_LOAD_DYLIB = 0x0C
LC_LOAD_WEAK_DYLIB = 0x80000018
LC_REEXPORT_DYLIB = 0x8000001F
LC_BUILD_VERSION = 0x32
LC_VERSION_MIN_MACOSX = 0x24


def fail(reason):
    print("bundle check failed: " + reason)
    sys.exit(1)


def version_text(packed):
    return "%d.%d" % (packed >> 16, (packed >> 8) & 0xFF) + (
        ".%d" % (packed & 0xFF) if packed & 0xFF else "")


def read_mach_o(path):
    data = open(path, "rb").read()
    if len(data) < 32:
        fail("%s is not a Mach-O file" % path)
    magic, cpu, _, filetype, commands, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != MH_MAGIC_64:
        fail("%s is not a 64-bit Mach-O file" % path)
    libraries, minimum = [], None
    offset = 32
    for _ in range(commands):
        command, size = struct.unpack_from("<II", data, offset)
        if command in (LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB):
            name_offset = struct.unpack_from("<I", data, offset + 8)[0]
            name = data[offset + name_offset:offset + size].split(b"\0")[0].decode()
            libraries.append(name)
        elif command == LC_BUILD_VERSION:
            minimum = version_text(struct.unpack_from("<I", data, offset + 12)[0])
        elif command == LC_VERSION_MIN_MACOSX:
            minimum = version_text(struct.unpack_from("<I", data, offset + 8)[0])
        offset += size
    return cpu, filetype, minimum, libraries


def icns_types(path):
    data = open(path, "rb").read()
    if data[:4] != b"icns" or struct.unpack_from(">I", data, 4)[0] != len(data):
        fail("%s is not an icns file" % path)
    types, offset = [], 8
    while offset < len(data):
        kind, length = struct.unpack_from(">4sI", data, offset)
        types.append(kind.decode("latin-1"))
        offset += length
    return types


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: inspect_bundle.py <bundle> <x86_64|aarch64> <minimum macOS>")
    bundle, arch, minimum = sys.argv[1:]
    contents = os.path.join(bundle, "Contents")
    try:
        with open(os.path.join(contents, "Info.plist"), "rb") as source:
            info = plistlib.load(source)
    except (OSError, plistlib.InvalidFileException) as error:
        fail("Info.plist: %s" % error)

    executable = os.path.join(contents, "MacOS", info.get("CFBundleExecutable", "?"))
    if not os.path.isfile(executable):
        fail("CFBundleExecutable names no file: %s" % executable)
    cpu, filetype, found_minimum, libraries = read_mach_o(executable)
    if cpu != CPU_TYPES[arch] or filetype != MH_EXECUTE:
        fail("%s is not an executable for %s" % (executable, arch))
    if found_minimum != minimum:
        fail("the executable asks for macOS %s, not %s" % (found_minimum, minimum))
    wanted = {"CFBundleName": "Veltra Installer", "CFBundlePackageType": "APPL",
              "LSMinimumSystemVersion": minimum, "NSHighResolutionCapable": True}
    for key, value in wanted.items():
        if info.get(key) != value:
            fail("Info.plist: %s is %r, not %r" % (key, info.get(key), value))
    for key in ("CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion"):
        if not info.get(key):
            fail("Info.plist: %s is missing" % key)
    icon = os.path.join(contents, "Resources", info.get("CFBundleIconFile", "?"))
    if not os.path.isfile(icon):
        fail("CFBundleIconFile names no file in Resources: %s" % icon)

    print("  executable: Contents/MacOS/%s, Mach-O 64-bit executable %s, macOS %s or later"
          % (info["CFBundleExecutable"], arch, found_minimum))
    print("  libraries: " + ", ".join(libraries))
    print("  Info.plist: %s %s (%s), LSMinimumSystemVersion %s, NSHighResolutionCapable"
          % (info["CFBundleName"], info["CFBundleShortVersionString"],
             info["CFBundleIdentifier"], info["LSMinimumSystemVersion"]))
    print("  icon: Contents/Resources/%s (%s)" % (info["CFBundleIconFile"],
                                                  " ".join(icns_types(icon))))


if __name__ == "__main__":
    main()
