"""Opens a window shaped like the installer's (500 by 140, titled "Veltra
Installer") filled with one colour for about a second, so the sandbox
self-test can show that the installer window's frames are captured.

Usage: probe_window.py RED GREEN BLUE
"""

import ctypes
import ctypes.util
import sys
import time

SDL_INIT_VIDEO = 0x20
SDL_WINDOWPOS_CENTERED = 0x2FFF0000
SDL_WINDOW_SHOWN = 0x4


def main():
    red, green, blue = (int(v) for v in sys.argv[1:4])
    sdl = ctypes.CDLL(ctypes.util.find_library("SDL2-2.0") or "libSDL2-2.0.so.0")
    sdl.SDL_CreateWindow.restype = ctypes.c_void_p
    sdl.SDL_CreateWindow.argtypes = [ctypes.c_char_p] + [ctypes.c_int] * 4 + [ctypes.c_uint32]
    sdl.SDL_CreateRenderer.restype = ctypes.c_void_p
    sdl.SDL_CreateRenderer.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint32]
    for name in ("SDL_RenderClear", "SDL_RenderPresent", "SDL_DestroyRenderer"):
        getattr(sdl, name).argtypes = [ctypes.c_void_p]
    sdl.SDL_DestroyWindow.argtypes = [ctypes.c_void_p]
    sdl.SDL_SetRenderDrawColor.argtypes = [ctypes.c_void_p] + [ctypes.c_uint8] * 4
    sdl.SDL_GetError.restype = ctypes.c_char_p
    if sdl.SDL_Init(SDL_INIT_VIDEO) != 0:
        sys.stderr.write("SDL_Init: %s\n" % sdl.SDL_GetError().decode())
        return 1
    window = sdl.SDL_CreateWindow(b"Veltra Installer", SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, 500, 140, SDL_WINDOW_SHOWN)
    renderer = sdl.SDL_CreateRenderer(window, -1, 0)
    if not window or not renderer:
        sys.stderr.write("SDL: %s\n" % sdl.SDL_GetError().decode())
        return 1
    event = ctypes.create_string_buffer(64)
    deadline = time.monotonic() + 1.2
    while time.monotonic() < deadline:
        sdl.SDL_SetRenderDrawColor(renderer, red, green, blue, 255)
        sdl.SDL_RenderClear(renderer)
        sdl.SDL_RenderPresent(renderer)
        while sdl.SDL_PollEvent(event):
            pass
        time.sleep(0.05)
    sdl.SDL_DestroyRenderer(renderer)
    sdl.SDL_DestroyWindow(window)
    sdl.SDL_Quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
