"""One lasting connection to an X server, through libX11 with ctypes.

The suite watches the installer's windows many times a second. Doing that
with a new client per look (xwininfo, xwd) opens and closes connections in
quick succession, and on some kernels a client that connects in such a burst
is refused now and then; the installer's own connection could be that client.
One connection for the whole run avoids the burst.

X errors (a window that goes away between two requests) are ignored: the
caller sees an empty result instead of a dead process.
"""

import ctypes
import ctypes.util
import time

from image import from_zpixmap

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong
IS_VIEWABLE = 2
ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFFFFFFFFFF)
ANY_PROPERTY_TYPE = Atom(0)
MSB_FIRST = 1


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(_WindowAttributes)]
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XInternAtom.restype = Atom
_x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XGetImage.restype = ctypes.POINTER(_Image)
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class RawImage:
    """Pixels as the server sent them; `decode` makes an Image."""

    def __init__(self, width, height, data, stride, bits_per_pixel, big_endian, masks):
        self.width = width
        self.height = height
        self.data = data
        self.format = (stride, bits_per_pixel, big_endian, masks)

    def same(self, other):
        return other is not None and (self.width, self.height, self.data, self.format) == (
            other.width, other.height, other.data, other.format)

    def decode(self):
        return from_zpixmap(self.width, self.height, self.data, *self.format)


class Connection:
    def __init__(self, name, attempts=20):
        _x11.XSetErrorHandler(_ignore_errors)
        self.display = None
        for _ in range(attempts):
            self.display = _x11.XOpenDisplay(name.encode())
            if self.display:
                break
            time.sleep(0.05)
        if not self.display:
            raise RuntimeError("cannot open the X display " + name)
        self.root = _x11.XDefaultRootWindow(self.display)
        self._atoms = {}

    def close(self):
        if self.display:
            _x11.XCloseDisplay(self.display)
            self.display = None

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = _x11.XInternAtom(self.display, name.encode(), 0)
        return self._atoms[name]

    def children(self):
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not _x11.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            _x11.XFree(children)
        return found

    def attributes(self, window):
        """(viewable, width, height), or None when the window is gone."""
        attributes = _WindowAttributes()
        if not _x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        return attributes.map_state == IS_VIEWABLE, attributes.width, attributes.height

    def property(self, window, name):
        """The property's raw bytes and its item size in bits, or (None, 0)."""
        kind, size = Atom(), ctypes.c_int()
        items, remaining = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _x11.XGetWindowProperty(self.display, window, self.atom(name), 0, 1 << 16, 0,
                                         ANY_PROPERTY_TYPE, ctypes.byref(kind), ctypes.byref(size),
                                         ctypes.byref(items), ctypes.byref(remaining),
                                         ctypes.byref(data))
        if status != 0 or not data.value:
            return None, 0
        try:
            # Format 32 items are longs in memory, whatever their wire size.
            length = items.value * (ctypes.sizeof(ctypes.c_long) if size.value == 32 else size.value // 8)
            return ctypes.string_at(data.value, length), size.value
        finally:
            _x11.XFree(data)

    def name(self, window):
        """The window's title: _NET_WM_NAME (UTF-8) or else WM_NAME."""
        for name in ("_NET_WM_NAME", "WM_NAME"):
            value, _ = self.property(window, name)
            if value is not None:
                return value.decode("utf-8", "replace")
        return ""

    def is_dialog(self, window):
        value, size = self.property(window, "_NET_WM_WINDOW_TYPE")
        if value is None or size != 32:
            return False
        step = ctypes.sizeof(ctypes.c_long)
        kinds = [int.from_bytes(value[i:i + step], "little") for i in range(0, len(value), step)]
        return self.atom("_NET_WM_WINDOW_TYPE_DIALOG") in kinds

    def image(self, window, width, height):
        """The window's pixels as a RawImage, or None when it cannot be read.
        Decoding waits until the image is needed: most are dropped unseen."""
        pointer = _x11.XGetImage(self.display, window, 0, 0, width, height, ALL_PLANES, ZPIXMAP)
        if not pointer:
            return None
        image = pointer.contents
        try:
            data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
            return RawImage(image.width, image.height, data, image.bytes_per_line,
                            image.bits_per_pixel, image.byte_order == MSB_FIRST,
                            (image.red_mask, image.green_mask, image.blue_mask))
        finally:
            _x11.XFree(image.data)
            _x11.XFree(pointer)
