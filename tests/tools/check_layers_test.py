#!/usr/bin/env python3
"""The layer check, run as the test command runs it, on small trees made in a
temporary folder: what it lets through, and the exact lines it fails with."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools",
                     "check_layers.py")
RULES = " (the rules: LAYERS in tools/check_layers.py)"
SUMMARY_ONE = "check_layers: 1 include against the direction of the layers" + RULES + "\n"

# name, files of the tree, exit status, standard output, standard error.
# "{root}" in an expected text stands for the tree's folder.
CASES = [
    # Downwards is allowed, as is a layer's own header, below a subfolder too.
    ("downward", {
        "install/platform.cpp": '#include "install/platform.h"\n#include "base/failure.h"\n',
        "install/platform.h": "#pragma once\n",
        "base/failure.h": "#pragma once\n",
        "ui/native/native_none.cpp": '#include "ui/native/native_layer.h"\n'
                                     '#include "base/failure.h"\n#include "assets/embedded_assets.h"\n',
        "assets/embedded_assets.h": "#pragma once\n#include <cstddef>\n",
        "app/installer.cpp": '#include "service/http_client.h"\n#include "ui/font.h"\n'
                             '#include "install/platform.h"\n#include "assets/embedded_assets.h"\n',
     }, 0, "check_layers: 6 files, every include keeps to the layers\n", ""),
    # Upwards fails, naming the file, the line and the include.
    ("upward", {
        "install/platform.cpp": '#include "install/disk/atomic_rename.h"\n\n'
                                '#include "app/installer.h"\n',
     }, 1, "", 'install/platform.cpp:3: #include "app/installer.h": install/ may not include '
               'from app/ (only from base/ and install/disk/ and install/system/)\n' + SUMMARY_ONE),
    # Inside install/: system/ and disk/ know nothing above them, zip/ may use
    # install/'s own files, which may not use zip/.
    ("the install subfolders", {
        "install/system/launch.cpp": '#include "install/system/spawn.h"\n'
                                     '#include "install/platform.h"\n',
        "install/disk/installation_lock.cpp": '#include "install/zip/confined_folder.h"\n',
        "install/zip/zip_extractor.cpp": '#include "install/platform.h"\n'
                                         '#include "install/disk/disk_sync.h"\n',
        "install/platform.cpp": '#include "install/zip/zip_extractor.h"\n',
     }, 1, "", 'install/disk/installation_lock.cpp:1: #include "install/zip/confined_folder.h": '
               'install/disk/ may not include from install/zip/ (only from base/)\n'
               'install/platform.cpp:1: #include "install/zip/zip_extractor.h": install/ may not '
               'include from install/zip/ (only from base/ and install/disk/ and install/system/)\n'
               'install/system/launch.cpp:2: #include "install/platform.h": install/system/ may not '
               'include from install/ (only from base/)\n'
               "check_layers: 3 includes against the direction of the layers" + RULES + "\n"),
    # base/ has nothing below it; ui/ and install/ stand side by side.
    ("sideways and from base", {
        "base/text.h": '#pragma once\n#include "install/platform.h"\n',
        "ui/font.cpp": '#include "service/http_client.h"\n',
        "service/http_client.cpp": '#include "ui/font.h"\n',
     }, 1, "", 'base/text.h:2: #include "install/platform.h": base/ may not include from install/ '
               '(nothing outside base/)\n'
               'service/http_client.cpp:1: #include "ui/font.h": service/ may not include from ui/ '
               '(only from base/ and install/ and install/disk/ and install/system/ and '
               'install/zip/)\n'
               'ui/font.cpp:1: #include "service/http_client.h": ui/ may not include from service/ '
               '(only from base/ and assets/)\n'
               "check_layers: 3 includes against the direction of the layers" + RULES + "\n"),
    # #import is an include too (Objective-C++).
    ("import", {
        "ui/native/native_appkit.mm": '#import <AppKit/AppKit.h>\n  #  import "app/installer.h"\n',
     }, 1, "", 'ui/native/native_appkit.mm:2: #import "app/installer.h": ui/ may not include from '
               'app/ (only from base/ and assets/)\n' + SUMMARY_ONE),
    # Found beside the file first, as the compiler finds it, even through "..".
    ("beside the file", {
        "install/volumes.cpp": '#include "volumes.h"\n#include "../app/installer.h"\n',
        "install/system/volumes.h": "#pragma once\n",
        "app/installer.h": "#pragma once\n",
     }, 1, "", 'install/volumes.cpp:2: #include "../app/installer.h": install/ may not include '
               'from app/ (only from base/ and install/disk/ and install/system/)\n' + SUMMARY_ONE),
    # The tests' fixtures are no layer's to use.
    ("tests", {
        "service/sha256.cpp": '#include "tests/support/temp_dir.h"\n',
        "tests/support/temp_dir.h": "#pragma once\n",
     }, 1, "", 'service/sha256.cpp:1: #include "tests/support/temp_dir.h": service/ may not '
               'include from tests/ (only from base/ and install/ and install/disk/ and '
               'install/system/ and install/zip/)\n' + SUMMARY_ONE),
    # Not looked at: angle brackets, a library header in quotes, a comment.
    ("ignored", {
        "install/launch.cpp": '#include <app/installer.h>\n#include "stb_truetype.h"\n'
                              '// #include "app/installer.h"\n',
     }, 0, "check_layers: 1 file, every include keeps to the layers\n", ""),
    # A folder that is not a checkout is refused rather than passed.
    ("no layers", {"README.md": "\n"}, 2, "",
     "check_layers: {root} holds none of the layers (base, install, service, assets, ui, app)\n"),
]


class CheckLayersTest(unittest.TestCase):
    def test_trees(self):
        for name, files, status, out, err in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                    with open(os.path.join(root, path), "w") as target:
                        target.write(text)
                result = subprocess.run([sys.executable, CHECK, "--root", root],
                                        capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (status, out.replace("{root}", root),
                                  err.replace("{root}", root)))


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    unittest.main()
