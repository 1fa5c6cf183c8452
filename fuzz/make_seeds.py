#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: small inputs of each shape the
target's code handles, made here from scratch.

    fuzz/make_seeds.py OUTPUT_DIR

makes OUTPUT_DIR/<target>/<name> for the targets zip_extractor_fuzzer,
release_unpacking_fuzzer, launch_answers_fuzzer, launch_configuration_fuzzer and utf8_to_wide_fuzzer.
The output is the same on every run.
"""

import io
import json
import os
import stat
import struct
import sys
import warnings
import zipfile

warnings.simplefilter("ignore")
DATE = (2024, 1, 1, 0, 0, 0)


def entry(name, mode=None, host=3, attributes=None, method=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name, date_time=DATE)
    info.create_system = host
    info.external_attr = attributes if attributes is not None else (mode << 16)
    info.compress_type = method
    return info


def archive(entries, zip64=False):
    """entries: (ZipInfo, bytes). zip64 forces zip64 local records."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for info, data in entries:
            if zip64:
                with z.open(info, "w", force_zip64=True) as out:
                    out.write(data)
            else:
                z.writestr(info, data)
    return bytearray(buffer.getvalue())


def patch_central(data, offset, fmt, value):
    """Patches a field of every central record (offset from its start)."""
    position = data.find(b"PK\x01\x02")
    while position >= 0:
        struct.pack_into(fmt, data, position + offset, value)
        position = data.find(b"PK\x01\x02", position + 4)
    return data


FILE = stat.S_IFREG
DIR = stat.S_IFDIR
LINK = stat.S_IFLNK
DEFLATE = zipfile.ZIP_DEFLATED


def zip_seeds():
    bundle = [
        (entry("Contents/", DIR | 0o755), b""),
        (entry("Contents/MacOS/", DIR | 0o755), b""),
        (entry("Contents/MacOS/Veltra", FILE | 0o755, method=DEFLATE), b"#!/bin/sh\nexit 0\n" * 4),
        (entry("Contents/Info.plist", FILE | 0o644), b"<plist/>\n"),
        (entry("Contents/Frameworks/A/lib", FILE | 0o600), b"lib"),
        (entry("Contents/Frameworks/Current", LINK | 0o777), b"A"),
    ]
    seeds = {
        "bundle": archive(bundle),
        "empty": archive([]),
        "one-stored": archive([(entry("a", FILE | 0o644), b"hello")]),
        "one-deflated": archive([(entry("a", FILE | 0o644, method=DEFLATE), b"hello " * 20)]),
        "bzip2": archive([(entry("b", FILE | 0o644, method=zipfile.ZIP_BZIP2), b"bz" * 30)]),
        "lzma": archive([(entry("l", FILE | 0o644, method=zipfile.ZIP_LZMA), b"xz" * 30)]),
        "dos-entries": archive([
            (entry("dir", host=0, attributes=0x10), b""),
            (entry("dir/file", host=0, attributes=0x20), b"dos"),
            (entry("reparse", host=0, attributes=0x400), b"dir"),
        ]),
        "other-host": archive([(entry("ntfs", host=10, attributes=0x10), b"n")]),
        "modes": archive([
            (entry("setuid", FILE | 0o4755), b"s"),
            (entry("setgid", FILE | 0o2755), b"g"),
            (entry("sticky", FILE | 0o1777), b"t"),
            (entry("none", FILE | 0o000), b"0"),
        ]),
        # Links out of the destination, then entries through them; the
        # workspace's neighbour is "../outside" from the destination.
        "links-out": archive([
            (entry("x", LINK | 0o777), b"../outside"),
            (entry("x/victim", FILE | 0o644), b"owned"),
            (entry("y", LINK | 0o777), b"../outside/victim"),
            (entry("y", FILE | 0o644), b"replaced"),
            (entry("abs", LINK | 0o777), b"/"),
            (entry("abs/z", FILE | 0o644), b"z"),
        ]),
        "names": archive([
            (entry("", FILE | 0o644), b"empty name"),
            (entry(".", FILE | 0o644), b"dot"),
            (entry("./", DIR | 0o755), b""),
            (entry("a/..", FILE | 0o644), b"up"),
            (entry("../escape", FILE | 0o644), b"out"),
            (entry("/absolute", FILE | 0o644), b"abs"),
            (entry("a\\b", FILE | 0o644), b"backslash"),
            (entry("./c/./d", FILE | 0o644), b"dots"),
        ]),
        "duplicates": archive([
            (entry("d", DIR | 0o755), b""),
            (entry("d", FILE | 0o644), b"file over dir"),
            (entry("f", FILE | 0o644), b"first"),
            (entry("f", LINK | 0o777), b"d"),
        ]),
        "deep": archive([(entry("/".join(["a"] * 200), FILE | 0o644), b"deep")]),
        "long-link": archive([(entry("l", LINK | 0o777), b"t" * 4095)]),
        "zip64": archive([(entry("z", FILE | 0o644, method=DEFLATE), b"zip64 " * 10)], zip64=True),
        "directory-with-data": archive([(entry("dir/", DIR | 0o755), b"data in a directory")]),
    }
    # Damage: a flipped data byte, sizes and checksums that lie, a method
    # nobody has, a traditional encryption flag.
    damaged = archive([(entry("a", FILE | 0o644), b"hello world")])
    damaged[30 + 1 + 3] ^= 0xFF
    seeds["crc-mismatch"] = damaged
    seeds["size-small"] = patch_central(
        archive([(entry("a", FILE | 0o644, method=DEFLATE), b"a" * 1000)]), 24, "<I", 10)
    seeds["size-zero"] = patch_central(
        archive([(entry("a", FILE | 0o644, method=DEFLATE), b"a" * 1000)]), 24, "<I", 0)
    seeds["empty-bad-crc"] = patch_central(archive([(entry("e", FILE | 0o644), b"")]), 16, "<I", 1)
    seeds["unknown-method"] = patch_central(archive([(entry("m", FILE | 0o644), b"m")]), 10, "<H", 77)
    seeds["zstd-method"] = patch_central(archive([(entry("m", FILE | 0o644), b"m")]), 10, "<H", 93)
    seeds["encrypted-flag"] = patch_central(archive([(entry("m", FILE | 0o644), b"m")]), 8, "<H", 1)
    return {name: bytes(data) for name, data in seeds.items()}


def answer_seeds():
    values = {
        "registration": {"agent": "a1", "channel": "stable", "version": "1.2.3"},
        "registration-extra": {"agent": "a", "channel": "c", "version": "v", "more": [1, 2.5, None]},
        "version-info": {"url": "https://host/x.zip", "executable": "Contents/MacOS/Veltra"},
        "messages-array": {"messages": ["One", "Two", "Caf\u00e9"]},
        "messages-object": {"messages": {"b": "Second", "a": "First"}},
        "messages-string": {"messages": "Only one"},
        "messages-null": {"messages": None},
        "messages-mixed": {"messages": ["One", 2, True]},
        "error-body": {"error": {"message": "No such release", "code": 404}},
        "error-string": {"error": "bad"},
        "error-number-message": {"error": {"message": 42}},
        "nested": {"messages": [[[[["deep"]]]]]},
        "array": [1, "two", {"three": 3}],
    }
    seeds = {name: json.dumps(value).encode() for name, value in values.items()}
    seeds["empty"] = b""
    seeds["html"] = b"<html><body>Bad Gateway</body></html>"
    seeds["trailing"] = b'{"agent":"a"} x'
    seeds["comment"] = b'/* c */ {"agent":"a"}'
    seeds["invalid-utf8"] = b'{"messages":["\xff\xfe"]}'
    seeds["escapes"] = b'{"messages":["\\u00e9\\ud83d\\ude00\\n"]}'
    seeds["numbers"] = b'[1e308, -0, 0.1, 18446744073709551615, -9223372036854775808]'
    seeds["deep-64"] = b"[" * 64 + b"]" * 64
    seeds["deep-65"] = b"[" * 65 + b"]" * 65
    return seeds


def configuration_seeds():
    record = {"channel": "stable", "executable": "Contents/MacOS/Veltra", "id": "agent-1",
              "location": "/Applications/Veltra.app/", "platform": "darwin-x64",
              "version": "1.2.3"}
    staging = dict(record, staging=True)
    seeds = {
        "written": (json.dumps(record, indent=4, sort_keys=True) + "\n").encode(),
        "staging": (json.dumps(staging, indent=4, sort_keys=True) + "\n").encode(),
        "compact": json.dumps(record).encode(),
        "unicode": json.dumps(dict(record, id="agent-\u00e9\u4e2d")).encode(),
        "staging-string": json.dumps(dict(record, staging="yes")).encode(),
        "missing-id": json.dumps({k: v for k, v in record.items() if k != "id"}).encode(),
        "array": b"[1]",
        "null": b"null",
        "empty": b"",
        "deep": b"[" * 80 + b"]" * 80,
    }
    return seeds


def utf8_seeds():
    return {
        "ascii": b"Downloading...",
        "two-byte": "Caf\u00e9".encode(),
        "three-byte": "\u4e2d\u6587\u20ac".encode(),
        "four-byte": "\U0001F600\U0010FFFF".encode(),
        "zero-byte": b"a\x00b",
        "boundaries": "\u007f\u0080\u07ff\u0800\uffff\U00010000".encode(),
        "overlong": b"\xc0\xaf\xe0\x80\xaf",
        "surrogate": b"\xed\xa0\x80",
        "too-large": b"\xf4\x90\x80\x80",
        "truncated": b"\xe2\x82",
        "bad-continuation": b"\xe2\x28\xa1",
        "lone-continuation": b"\x80",
        "high-leads": b"\xf5\xff",
    }


class _Unseekable:
    """A stream that can only be written, as a pipe is: zipfile then puts
    each entry's checksum and sizes in a data descriptor after its data."""

    def __init__(self):
        self.parts = []

    def write(self, data):
        self.parts.append(bytes(data))
        return len(data)

    def flush(self):
        pass


def streamed_archive(entries):
    sink = _Unseekable()
    with zipfile.ZipFile(sink, "w") as z:
        for info, data in entries:
            z.writestr(info, data)
    return bytearray(b"".join(sink.parts))


def renamed(data, old, new):
    """Spells a name anew in its local header and central record alike, at
    the same length: how a byte zipfile will not write (NUL) gets there."""
    assert len(old) == len(new) and data.count(old) == 2
    return bytearray(data.replace(old, new))


def without_central_record(data, index):
    """Removes the index-th central record and fixes the end record (no
    comment, no zip64) so that the directory lists the others only."""
    end = len(data) - 22
    assert data[end:end + 4] == b"PK\x05\x06"
    count, size, start = struct.unpack_from("<HII", data, end + 10)
    position = start
    for _ in range(index):
        position += 46 + sum(struct.unpack_from("<HHH", data, position + 28))
    length = 46 + sum(struct.unpack_from("<HHH", data, position + 28))
    data = data[:position] + data[position + length:]
    end -= length
    struct.pack_into("<HHII", data, end + 8, count - 1, count - 1, size - length, start)
    return data


def canary_seeds():
    """Archives aimed at the folder that the streamed unpacking target keeps
    beside its destination: "../../../canary" from Contents/Resources holds
    a private file, a plain file and a folder. Each names one place twice,
    or a place through a link, so that a write, a mode or a read-back that
    followed a link would land there."""
    res = "Contents/Resources/"
    private = b"../../../canary/private"
    plain = b"../../../canary/file"
    folder = b"../../../canary/target"
    seeds = {
        # Nothing twice: the stream's files are kept, and its links made
        # from what it wrote for them.
        "canary-links": archive([
            (entry(res, DIR | 0o755), b""),
            (entry(res + "P", LINK | 0o777), private),
            (entry(res + "F", LINK | 0o777), plain),
            (entry(res + "T", LINK | 0o777), folder),
            (entry(res + "D", LINK | 0o777), b"/dev/zero"),
            (entry(res + "kept", FILE | 0o755, method=DEFLATE), b"kept " * 10),
        ]),
        "canary-link-twice": archive([
            (entry(res + "L", LINK | 0o777), private),
            (entry("Contents/Resources/./L", LINK | 0o777), private),
        ]),
        "canary-device-twice": archive([
            (entry(res + "L", LINK | 0o777), b"/dev/zero"),
            (entry("Contents//Resources/L", LINK | 0o777), b"/dev/zero"),
        ]),
        "canary-device-then-file": archive([
            (entry(res + "L", LINK | 0o777), b"/dev/zero"),
            (entry("Contents//Resources/L", FILE | 0o644), b"over the device"),
        ]),
        "canary-mode-through-link": archive([
            (entry(res + "L", LINK | 0o777), plain),
            (entry("Contents//Resources/L", FILE | 0o777), b"wide open"),
        ]),
        "canary-mode-through-link-deflated": archive([
            (entry(res + "L", LINK | 0o777, method=DEFLATE), plain),
            (entry("Contents/./Resources/L", FILE | 0o4777, method=DEFLATE), b"setuid " * 8),
        ]),
        "canary-into-folder": archive([
            (entry(res + "L", LINK | 0o777), folder),
            (entry(res + "L/planted", FILE | 0o644), b"planted"),
            (entry(res + "L/made/", DIR | 0o755), b""),
        ]),
        "canary-other-case": archive([
            (entry(res + "L", LINK | 0o777), private),
            (entry(res + "l", FILE | 0o600), b"other case"),
            (entry("contents/resources/L", FILE | 0o644), b"other case again"),
        ]),
        "canary-link-last": archive([
            (entry(res + "L", FILE | 0o644), b"first a file"),
            (entry("Contents//Resources/L", LINK | 0o777), private),
        ]),
    }
    # A name cut short at a NUL byte: the stream leaves it to the
    # extraction, which takes the name before the NUL.
    seeds["canary-nul-name"] = renamed(archive([
        (entry(res + "L", LINK | 0o777), private),
        (entry(res + "L#planted", FILE | 0o644), b"after the link"),
    ]), b"L#planted", b"L\x00planted")
    seeds["canary-nul-escape"] = renamed(archive([
        (entry(res + "L", LINK | 0o777), folder),
        (entry(res + "L#/../../../canary/private", FILE | 0o644), b"escape"),
    ]), b"L#/../", b"L\x00/../")
    # A bomb: some MiB of zeros deflated, its sizes only in a data
    # descriptor, then a small file, with the bomb's central record gone, so
    # that the directory declares only the small file. The stream inflates
    # the bomb as it comes; the directory then disagrees with it.
    seeds["bomb-unlisted"] = without_central_record(streamed_archive([
        (entry(res + "bomb", FILE | 0o644, method=DEFLATE), bytes(4 << 20)),
        (entry(res + "small", FILE | 0o644, method=DEFLATE), b"small " * 10),
    ]), 0)
    seeds.update(end_seeds())
    return {name: bytes(data) for name, data in seeds.items()}


def end_seeds():
    """Archives whose end is not where the stream's reading of them ends: a
    second directory (with other entries) that the end record names, an
    entry after the directory, bytes after the end record, an end record
    hidden in the comment, a link over an empty folder."""
    res = "Contents/Resources/"

    def split(data):
        directory, end = data.index(b"PK\x01\x02"), data.rindex(b"PK\x05\x06")
        return data[:directory], data[directory:end], data[end:]

    def ending(count, size, offset, comment=b""):
        return (b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, size, offset,
                                            len(comment)) + comment)

    first = archive([(entry(res + "A", FILE | 0o644), b"the stream's bytes")])
    second = archive([(entry(res + "A", FILE | 0o644), b"libzip's  bytes!!!")])
    entries, directory, end = split(first)
    others, records, _ = split(second)
    base = len(entries) + len(directory)
    records = bytearray(records)
    struct.pack_into("<I", records, 42, base)
    return {
        "end-two-directories": entries + directory + others + records
        + ending(1, len(records), base + len(others)),
        "end-entry-after-directory": entries + directory + others + end,
        "end-bytes-after": entries + directory + end + b"PK\x03\x04 and more",
        "end-hidden-in-comment": entries + directory
        + ending(1, len(directory), len(entries), b"x" + ending(1, len(directory), len(entries))),
        "link-over-empty-folder": archive([
            (entry(res + "d/", DIR | 0o755), b""),
            (entry(res + "d", LINK | 0o777), b"../../../canary/target"),
            (entry(res + "d/planted", FILE | 0o644), b"through the link"),
            (entry(res + "d/sub/", DIR | 0o755), b""),
        ]),
    }


def streamed_seeds():
    """The archives of the extractor's seeds, and those aimed at this
    target's canary, behind two bytes: the size of the pieces the stream is
    fed, and whether the download starts again halfway."""
    seeds = {}
    for name, data in {**zip_seeds(), **canary_seeds()}.items():
        seeds[name] = b"\x00\x00" + data
        seeds[name + "-restarted"] = b"\x85\x01" + data
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py OUTPUT_DIR")
    output = sys.argv[1]
    targets = {
        "zip_extractor_fuzzer": zip_seeds(),
        "release_unpacking_fuzzer": streamed_seeds(),
        "launch_answers_fuzzer": answer_seeds(),
        "launch_configuration_fuzzer": configuration_seeds(),
        "utf8_to_wide_fuzzer": utf8_seeds(),
    }
    for target, seeds in targets.items():
        directory = os.path.join(output, target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
