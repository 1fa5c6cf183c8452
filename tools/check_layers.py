#!/usr/bin/env python3
"""Keeps the direction of includes between the product's layers.

  check_layers.py [--root DIR]

Reads every #include "..." and #import "..." of the product's folders (the
checkout's, or DIR's) and fails when a file includes from a layer it may not,
naming the file, the line and the include. A file's layer is the longest
folder of LAYERS that holds it: a top folder, or one of the subfolders that
LAYERS names, which keep a direction of their own inside their top folder
(install/system/ and install/disk/ below install/'s own files, install/zip/
above them).
Includes in angle brackets are the system's and the libraries', and are not
looked at; so is a quoted include that names nothing of the checkout (a
library header written with quotes).

An include is found the way the compiler finds it: first beside the file
that includes it, then from the checkout's root, which every library puts on
the include path.

Exit status: 0 when every include keeps to the layers, 1 when one does not,
2 when DIR holds none of the layers.
"""

import argparse
import os
import re
import sys

# What each layer may include from besides itself, lowest first. Everything
# else of the checkout (another layer, tests/, tools/) is out of its reach.
INSTALL = ("install", "install/disk", "install/system", "install/zip")
LAYERS = {
    "base": (),
    "install/system": ("base",),
    "install/disk": ("base",),
    "install": ("base", "install/disk", "install/system"),
    "install/zip": ("base", "install", "install/disk"),
    "service": ("base",) + INSTALL,
    "assets": (),
    "ui": ("base", "assets"),
    "app": ("base",) + INSTALL + ("service", "ui", "assets"),
}
TOP_LAYERS = [name for name in LAYERS if "/" not in name]


def layer_of(path):
    """The layer of a path relative to the checkout: the longest folder of
    LAYERS that holds it; None for none."""
    folder = os.path.dirname(os.path.normpath(path)).replace(os.sep, "/")
    found = None
    for name in LAYERS:
        if (folder == name or folder.startswith(name + "/")) and (
                found is None or len(name) > len(found)):
            found = name
    return found

SOURCE_SUFFIXES = (".h", ".hpp", ".inc", ".c", ".cc", ".cpp", ".m", ".mm")
INCLUDE = re.compile(r'^\s*#\s*(include|import)\s*"([^"]+)"')


def sources(root):
    """The product's source files, as paths relative to root, sorted."""
    found = []
    for layer in TOP_LAYERS:
        top = os.path.join(root, layer)
        for directory, dirs, files in os.walk(top):
            dirs.sort()
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def included_layer(root, source, target):
    """The layer (or, outside the layers, the top folder) of the checkout
    that `target`, included by `source`, comes from, or None when it names
    nothing of the checkout."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), target))
    if not beside.startswith(os.pardir) and os.path.isfile(os.path.join(root, beside)):
        return layer_of(beside) or beside.split(os.sep)[0]
    top = os.path.normpath(target).split(os.sep)[0]
    if top in LAYERS:
        return layer_of(target)
    if top not in (os.curdir, os.pardir) and "/" in target and os.path.isdir(os.path.join(root, top)):
        return top
    return None


def reach(layer):
    allowed = LAYERS[layer]
    if not allowed:
        return "nothing outside %s/" % layer
    return "only from " + " and ".join(name + "/" for name in allowed)


def violations(root):
    """(number of files read, one line per include that breaks the layers)."""
    found = []
    files = sources(root)
    for source in files:
        layer = layer_of(source)
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                directive, target = match.groups()
                other = included_layer(root, source, target)
                if other is None or other == layer or other in LAYERS[layer]:
                    continue
                found.append('%s:%d: #%s "%s": %s/ may not include from %s/ (%s)'
                             % (source, number, directive, target, layer, other, reach(layer)))
    return len(files), found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not any(os.path.isdir(os.path.join(root, layer)) for layer in TOP_LAYERS):
        print("check_layers: %s holds none of the layers (%s)" % (root, ", ".join(TOP_LAYERS)),
              file=sys.stderr)
        return 2
    count, found = violations(root)
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print("check_layers: %d include%s against the direction of the layers (the rules: LAYERS "
              "in tools/check_layers.py)" % (len(found), "" if len(found) == 1 else "s"),
              file=sys.stderr)
        return 1
    print("check_layers: %d file%s, every include keeps to the layers"
          % (count, "" if count == 1 else "s"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
