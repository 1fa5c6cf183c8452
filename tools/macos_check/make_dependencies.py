#!/usr/bin/env python3
"""Writes the dependencies of the macOS cross-check: a folder that CMake,
configured for Darwin, searches as if it were a Mac's prefix.

    make_dependencies.py <prefix>

There are no macOS builds of SDL 2, libcurl, libzip and zlib on this
machine. Their headers are the same on every system, so they are copied from
Debian's packages; their libraries become text stubs (.tbd, the format of
Apple's own SDK stubs) that export the symbols Debian's shared libraries
export, for both macOS architectures (libcurl's as far as macOS 11's own
libcurl has them). A link against them resolves
a symbol only if the library really has it, and records the install name a
Mac's copy of the library has. SDL's configuration header is the one place
where the Linux headers say something about Linux; it is replaced by
SDL_config.h beside this script.

The C library, libc++, CommonCrypto (part of libSystem) and the
Objective-C runtime's headers come with the compiler (Zig). The system
frameworks that Zig lacks are made here, under <prefix>/Frameworks and laid
out as in Apple's SDK: Name.framework/Headers holds the declarations header
of frameworks/Name beside this script, which declares, from Apple's
documentation, only what the product uses; Name.framework/Name.tbd exports
the classes and symbols that header declares, with the install name a Mac's
copy of the framework has. Foundation's stub also carries the Objective-C
runtime (libobjc), which a Mac's Foundation re-exports.
"""

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = "/usr/include"
TARGETS = "[ x86_64-macos, arm64-macos ]"

# The installer uses the system's libcurl, and the oldest macOS it runs on,
# 11, has libcurl 7.64.1: the stub leaves out what later versions added, so
# that using one of these fails the link as it would fail on such a Mac.
CURL_AFTER_7_64 = {
    "curl_multi_poll": "7.66.0", "curl_multi_wakeup": "7.68.0",
    "curl_easy_option_by_id": "7.73.0", "curl_easy_option_by_name": "7.73.0",
    "curl_easy_option_next": "7.73.0", "curl_url_strerror": "7.80.0",
    "curl_easy_header": "7.83.0", "curl_easy_nextheader": "7.83.0",
    "curl_ws_meta": "7.86.0", "curl_ws_recv": "7.86.0", "curl_ws_send": "7.86.0",
}
# The list above is complete up to this version of the machine's libcurl; a
# newer one may export calls that are not on it.
CURL_LISTED_UP_TO = (7, 88)

# Library: (Debian's shared library, the stub's name, the install name a
# Mac's copy has). libcurl and zlib are the system's own; SDL 2 and libzip
# travel inside the application bundle.
LIBRARIES = {
    "SDL2": ("libSDL2.so", "libSDL2.tbd", "@rpath/libSDL2-2.0.0.dylib"),
    "curl": ("libcurl.so", "libcurl.tbd", "/usr/lib/libcurl.4.dylib"),
    "zip": ("libzip.so", "libzip.tbd", "@rpath/libzip.5.dylib"),
    "z": ("libz.so", "libz.tbd", "/usr/lib/libz.1.dylib"),
}


# Framework: the install name a Mac's copy has.
FRAMEWORKS = {
    "AppKit": "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit",
    "CFNetwork": "/System/Library/Frameworks/CFNetwork.framework/Versions/A/CFNetwork",
    "CoreFoundation":
        "/System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation",
    "CoreGraphics": "/System/Library/Frameworks/CoreGraphics.framework/Versions/A/CoreGraphics",
    "Foundation": "/System/Library/Frameworks/Foundation.framework/Versions/C/Foundation",
    "Security": "/System/Library/Frameworks/Security.framework/Versions/A/Security",
    "SystemConfiguration":
        "/System/Library/Frameworks/SystemConfiguration.framework/Versions/A/SystemConfiguration",
}
OBJC_RUNTIME = "/usr/lib/libobjc.A.dylib"
# The runtime's entry points that clang's code for Objective-C calls: message
# sends, the allocation and reference-counting shortcuts it emits for macOS
# 10.14.4 and later, and autorelease pools. All exist in macOS 11's libobjc.
OBJC_RUNTIME_SYMBOLS = [
    "objc_alloc", "objc_alloc_init", "objc_autorelease", "objc_autoreleasePoolPop",
    "objc_autoreleasePoolPush", "objc_autoreleaseReturnValue", "objc_msgSend",
    "objc_msgSendSuper2", "objc_opt_class", "objc_opt_isKindOfClass", "objc_opt_new",
    "objc_opt_respondsToSelector", "objc_opt_self", "objc_release", "objc_retain",
    "objc_retainAutorelease", "objc_retainAutoreleasedReturnValue", "objc_storeStrong",
]
# Messages that return a structure in memory (a view's frame) have entry
# points of their own on x86_64; arm64 has none.
OBJC_RUNTIME_X86_64_SYMBOLS = ["objc_msgSend_stret", "objc_msgSendSuper2_stret"]


def multiarch():
    return subprocess.run(["gcc", "-print-multiarch"], check=True, capture_output=True,
                          text=True).stdout.strip()


def exported_symbols(library):
    """The names a shared library defines, without symbol versions."""
    listing = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", library],
                             check=True, capture_output=True, text=True).stdout
    names = set()
    for line in listing.splitlines():
        fields = line.split()
        # Type A names the symbol versions themselves, not code or data.
        if len(fields) >= 2 and fields[1] != "A":
            names.add(fields[0].split("@")[0])
    return sorted(names)


def stub_document(install_name, symbols, classes=(), reexports=(), x86_64_symbols=()):
    """One library of a text stub: its install name, what it exports (on
    both architectures, and on x86_64 alone) and the libraries it
    re-exports."""
    text = ("--- !tapi-tbd\n"
            "tbd-version:     4\n"
            "targets:         %s\n"
            "install-name:    '%s'\n" % (TARGETS, install_name))
    if reexports:
        text += ("reexported-libraries:\n"
                 "  - targets:         %s\n"
                 "    libraries:       [ %s ]\n"
                 % (TARGETS, ", ".join("'%s'" % name for name in reexports)))
    text += ("exports:\n"
             "  - targets:         %s\n"
             "    symbols:         [ %s ]\n" % (TARGETS, ", ".join("_" + name for name in symbols)))
    if classes:
        text += "    objc-classes:    [ %s ]\n" % ", ".join(classes)
    if x86_64_symbols:
        text += ("  - targets:         [ x86_64-macos ]\n"
                 "    symbols:         [ %s ]\n" % ", ".join("_" + name for name in x86_64_symbols))
    return text


def write_stub(path, install_name, symbols):
    with open(path, "w") as out:
        out.write(stub_document(install_name, symbols) + "...\n")


def declarations(header):
    """The Objective-C classes and the C symbols (functions and constants
    declared extern) of a declarations header: what its framework exports."""
    text = open(header).read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    # Availability attributes stand after a declaration's name.
    text = re.sub(r"\bAPI_AVAILABLE\((?:[^()]|\([^()]*\))*\)", " ", text)
    classes = re.findall(r"^@interface\s+(\w+)\s*(?:<[^>]*>)?\s*:", text, flags=re.M)
    symbols = []
    for declaration in re.finditer(r'\bextern\s+(?!"C")([^;{]*);', text):
        # A function's name stands before its parameters, a constant's last.
        symbols.append(re.findall(r"\w+", declaration.group(1).split("(")[0])[-1])
    return sorted(classes), sorted(symbols)


def write_frameworks(prefix):
    for name, install_name in FRAMEWORKS.items():
        framework = os.path.join(prefix, "Frameworks", name + ".framework")
        headers = os.path.join(framework, "Headers")
        shutil.copytree(os.path.join(HERE, "frameworks", name), headers)
        classes, symbols = declarations(os.path.join(headers, name + ".h"))
        if not classes and not symbols:
            sys.exit("make_dependencies.py: frameworks/%s/%s.h declares nothing" % (name, name))
        if name == "Foundation":
            text = (stub_document(install_name, symbols, classes, [OBJC_RUNTIME]) +
                    stub_document(OBJC_RUNTIME, OBJC_RUNTIME_SYMBOLS, ["NSObject"],
                                  x86_64_symbols=OBJC_RUNTIME_X86_64_SYMBOLS))
        else:
            text = stub_document(install_name, symbols, classes)
        with open(os.path.join(framework, name + ".tbd"), "w") as out:
            out.write(text + "...\n")


def copy_headers(prefix, arch):
    include = os.path.join(prefix, "include")
    shutil.copytree(os.path.join(INCLUDE, "SDL2"), os.path.join(include, "SDL2"))
    shutil.copyfile(os.path.join(HERE, "SDL_config.h"), os.path.join(include, "SDL2", "SDL_config.h"))
    shutil.copytree(os.path.join(INCLUDE, arch, "curl"), os.path.join(include, "curl"))
    shutil.copytree(os.path.join(INCLUDE, "nlohmann"), os.path.join(include, "nlohmann"))
    for name in ("zip.h", "zipconf.h", "zlib.h", "zconf.h"):
        shutil.copyfile(os.path.join(INCLUDE, name), os.path.join(include, name))
    os.makedirs(os.path.join(include, "stb"))
    for name in ("stb_truetype.h", "stb_image.h"):
        shutil.copyfile(os.path.join(INCLUDE, "stb", name), os.path.join(include, "stb", name))


def sdl_version():
    text = open(os.path.join(INCLUDE, "SDL2", "SDL_version.h")).read()
    parts = [re.search(r"#define SDL_%s\s+(\d+)" % key, text).group(1)
             for key in ("MAJOR_VERSION", "MINOR_VERSION", "PATCHLEVEL")]
    return ".".join(parts)


def write_package_files(prefix):
    lib = os.path.join(prefix, "lib")
    # SDL 2: a config package, as its own is full of Linux paths.
    sdl = os.path.join(lib, "cmake", "SDL2")
    os.makedirs(sdl)
    with open(os.path.join(sdl, "SDL2Config.cmake"), "w") as out:
        out.write('add_library(SDL2::SDL2 SHARED IMPORTED)\n'
                  'set_target_properties(SDL2::SDL2 PROPERTIES\n'
                  '  IMPORTED_LOCATION "%s"\n'
                  '  INTERFACE_INCLUDE_DIRECTORIES "%s")\n'
                  % (os.path.join(lib, "libSDL2.tbd"), os.path.join(prefix, "include", "SDL2")))
    with open(os.path.join(sdl, "SDL2ConfigVersion.cmake"), "w") as out:
        out.write('set(PACKAGE_VERSION "%s")\n'
                  'if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n'
                  '  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n'
                  'else()\n'
                  '  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n'
                  'endif()\n' % sdl_version())
    # nlohmann json is headers alone: Debian's package files work anywhere.
    shutil.copytree("/usr/share/cmake/nlohmann_json", os.path.join(prefix, "share", "cmake",
                                                                   "nlohmann_json"))
    # libzip is found through pkg-config.
    pkgconfig = os.path.join(lib, "pkgconfig")
    os.makedirs(pkgconfig)
    version = re.search(r'LIBZIP_VERSION "([^"]+)"',
                        open(os.path.join(INCLUDE, "zipconf.h")).read()).group(1)
    with open(os.path.join(pkgconfig, "libzip.pc"), "w") as out:
        out.write("prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\n"
                  "Name: libzip\nDescription: zip archives (stub of the macOS cross-check)\n"
                  "Version: %s\nLibs: -L${libdir} -lzip\nCflags: -I${includedir}\n"
                  % (prefix, version))


def check_curl_version(arch):
    text = open(os.path.join(INCLUDE, arch, "curl", "curlver.h")).read()
    number = int(re.search(r"#define LIBCURL_VERSION_NUM 0x([0-9a-fA-F]+)", text).group(1), 16)
    found = (number >> 16, (number >> 8) & 0xFF)
    if found > CURL_LISTED_UP_TO:
        sys.exit("make_dependencies.py: this machine's libcurl is %d.%d; the calls added "
                 "after 7.64.1 are listed only up to %d.%d (CURL_AFTER_7_64)"
                 % (found + CURL_LISTED_UP_TO))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_dependencies.py <prefix>")
    prefix = os.path.abspath(sys.argv[1])
    shutil.rmtree(prefix, ignore_errors=True)
    arch = multiarch()
    check_curl_version(arch)
    copy_headers(prefix, arch)
    os.makedirs(os.path.join(prefix, "lib"))
    for shared, stub, install_name in LIBRARIES.values():
        symbols = exported_symbols(os.path.join("/usr/lib", arch, shared))
        if stub == "libcurl.tbd":
            symbols = [name for name in symbols if name not in CURL_AFTER_7_64]
        write_stub(os.path.join(prefix, "lib", stub), install_name, symbols)
    write_package_files(prefix)
    write_frameworks(prefix)


if __name__ == "__main__":
    main()
