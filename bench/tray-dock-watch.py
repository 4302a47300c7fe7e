#!/usr/bin/env python3
# bench/tray-dock-watch.py PIPE READY — the tray part of bench/startup-bench.sh.
# Creates the file READY once it is connected to the X server, then reads
# "PID START_MS" (START_MS: milliseconds since the epoch when PID was
# started) from PIPE and prints two figures, each in milliseconds after
# START_MS or "none" when it did not happen within 10 s or PID ended:
#   - docked: a window of PID became viewable (mapped, with every ancestor
#     mapped: for a program whose panel is hidden, its tray icon docked in
#     the tray host);
#   - drawn: that window first showed the icon (more than the two colours
#     of the tray's plain background), i.e. the program painted it.
# It is started before the program, so its own start-up is not counted, and
# polls the X server every 2 ms.
import ctypes
import ctypes.util
import os
import sys
import time

xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
Window = ctypes.c_ulong
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = Window
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
xlib.XGetPixel.restype = ctypes.c_ulong
xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
xlib.XDestroyImage.argtypes = [ctypes.c_void_p]


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("window_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(WindowAttributes)]
IS_VIEWABLE = 2
ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2
XA_CARDINAL = 6

# A window may go away between two requests: ignore the X errors that causes
# (Xlib's own handler would end this script).
ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ErrorHandler(lambda display, event: 0)
xlib.XSetErrorHandler(ignore_errors)

display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("tray-dock-watch: cannot open the display")
root = xlib.XDefaultRootWindow(display)
pid_atom = xlib.XInternAtom(display, b"_NET_WM_PID", 0)
open(sys.argv[2], "w").close()
with open(sys.argv[1]) as pipe:
    pid, start_ms = (int(value) for value in pipe.readline().split())
foreign = set()  # windows of other processes: their owner is not asked again


def owner_of(window):
    kind, size, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    if xlib.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, XA_CARDINAL, ctypes.byref(kind),
                               ctypes.byref(size), ctypes.byref(count), ctypes.byref(left),
                               ctypes.byref(data)) != 0:
        return None
    owner = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if data and count.value else None
    if data:
        xlib.XFree(data)
    return owner


def is_viewable(window):
    attributes = WindowAttributes()
    return xlib.XGetWindowAttributes(display, window, ctypes.byref(attributes)) and \
        attributes.map_state == IS_VIEWABLE


def viewable_window_of_pid(window):
    # The icon sits inside the tray host's windows: every subtree is searched.
    if window not in foreign:
        owner = owner_of(window)
        if owner == pid and is_viewable(window):
            return window
        if owner is not None and owner != pid:
            foreign.add(window)
    parent, top, children, count = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
    if not xlib.XQueryTree(display, window, ctypes.byref(top), ctypes.byref(parent), ctypes.byref(children),
                           ctypes.byref(count)):
        return None
    below = [children[i] for i in range(count.value)]
    if children:
        xlib.XFree(children)
    for child in below:
        found = viewable_window_of_pid(child)
        if found:
            return found
    return None


def colours_in(window):
    # How many pixel values the window shows (0 when it cannot be read).
    attributes = WindowAttributes()
    if not xlib.XGetWindowAttributes(display, window, ctypes.byref(attributes)) or \
            attributes.map_state != IS_VIEWABLE:
        return 0
    image = xlib.XGetImage(display, window, 0, 0, attributes.width, attributes.height, ALL_PLANES, Z_PIXMAP)
    if not image:
        return 0
    seen = {xlib.XGetPixel(image, x, y) for y in range(attributes.height) for x in range(attributes.width)}
    xlib.XDestroyImage(image)
    return len(seen)


def elapsed():
    return int(time.time() * 1000) - start_ms


def alive():
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


deadline = time.time() + 10
docked = drawn = "none"
icon = None
while time.time() < deadline and alive():
    icon = viewable_window_of_pid(root)
    if icon:
        docked = elapsed()
        break
    time.sleep(0.002)
# Mapped is not yet drawn: before its first paint the icon's window shows
# the tray's plain background, one or two colours; the logo has many.
while icon and time.time() < deadline and alive():
    if colours_in(icon) > 2:
        drawn = elapsed()
        break
    time.sleep(0.002)
print(docked, drawn)
