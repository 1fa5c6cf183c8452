"""Shows one SDL error box, exactly as the installer shows its failures
(SDL_ShowSimpleMessageBox, SDL_MESSAGEBOX_ERROR, title "Veltra Installer",
no parent), and waits for its button. The suite screenshots it and compares
it with the installer's box: the same library draws the same text into the
same pixels, so this checks the text of a box that has no readable text.

Usage: reference_box.py TEXT
"""

import ctypes
import ctypes.util
import sys

SDL_MESSAGEBOX_ERROR = 0x10


def main():
    sdl = ctypes.CDLL(ctypes.util.find_library("SDL2-2.0") or "libSDL2-2.0.so.0")
    sdl.SDL_ShowSimpleMessageBox.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p,
                                             ctypes.c_void_p]
    result = sdl.SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, b"Veltra Installer",
                                          sys.argv[1].encode("utf-8"), None)
    if result != 0:
        sdl.SDL_GetError.restype = ctypes.c_char_p
        sys.stderr.write("SDL_ShowSimpleMessageBox: %s\n" % sdl.SDL_GetError().decode("utf-8", "replace"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
