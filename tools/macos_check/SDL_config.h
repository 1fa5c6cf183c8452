/* SDL's configuration header as a Mac's SDL 2 build has it, for the macOS
 * cross-check only (make_dependencies.py puts it in place of Debian's, which
 * describes Linux). SDL's public headers read no more of it than this: which
 * C headers exist, that the C library is there, and which video driver
 * SDL_syswm.h describes (Cocoa: the window the AppKit layer is handed). */
#ifndef SDL_config_h_
#define SDL_config_h_

#include "SDL_platform.h"

#ifdef __LP64__
#define SIZEOF_VOIDP 8
#else
#define SIZEOF_VOIDP 4
#endif

#define HAVE_GCC_ATOMICS 1
#define HAVE_LIBC 1
#define STDC_HEADERS 1
#define HAVE_ALLOCA_H 1
#define HAVE_CTYPE_H 1
#define HAVE_FLOAT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_LIMITS_H 1
#define HAVE_MATH_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDIO_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_TYPES_H 1

#define SDL_VIDEO_DRIVER_COCOA 1

#endif /* SDL_config_h_ */
