# Configures the project for macOS on a Linux machine, for the macOS
# cross-check (scripts/check-macos.sh): Zig's clang for one Darwin target,
# with Darwin's own C library headers and system stubs, and the dependencies
# that make_dependencies.py wrote. CMake then reads the project exactly as a
# Mac's CMake does: APPLE is true and the same if(APPLE) source lists apply.
#
#   VELTRA_ZIG_WRAPPERS  folder with cc, c++, ar and ranlib, each running Zig
#                        for the target (x86_64-macos.11.0 or aarch64-macos.11.0);
#                        cc and c++ also search the prefix's Frameworks folder
#                        for the system frameworks, as a Mac's compiler
#                        searches the SDK's
#   VELTRA_MACOS_DEPENDENCIES  the prefix that make_dependencies.py wrote
#
# c++ compiles Objective-C++ (ui/native/native_appkit.mm) too, as clang does.

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELTRA_ZIG_WRAPPERS VELTRA_MACOS_DEPENDENCIES)

set(CMAKE_C_COMPILER "${VELTRA_ZIG_WRAPPERS}/cc")
set(CMAKE_CXX_COMPILER "${VELTRA_ZIG_WRAPPERS}/c++")
set(CMAKE_OBJCXX_COMPILER "${VELTRA_ZIG_WRAPPERS}/c++")
# Zig takes a .mm file for Objective-C++ by its name, and would hand CMake's
# "-x objective-c++" on to clang as an -ObjC++ that the compile never uses,
# which warnings as errors refuse: the same command without it.
set(CMAKE_OBJCXX_COMPILE_OBJECT
  "<CMAKE_OBJCXX_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> -c <SOURCE>")
set(CMAKE_AR "${VELTRA_ZIG_WRAPPERS}/ar" CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB "${VELTRA_ZIG_WRAPPERS}/ranlib" CACHE FILEPATH "Ranlib")

# Libraries and headers come from the dependencies' prefix alone, never from
# this machine's /usr; programs run here are this machine's.
set(CMAKE_FIND_ROOT_PATH "${VELTRA_MACOS_DEPENDENCIES}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VELTRA_MACOS_DEPENDENCIES}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
