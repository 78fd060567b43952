"""Support for the real-window tests: a virtual X screen (Xvfb, with openbox when installed), the
program's windows, screenshots and their pixels."""
import contextlib
import os
import shutil
import subprocess
import sys
import time
import unittest

SCREEN = (1280, 1024)
# Set in the environment of the copy of a test that runs on the virtual screen.
ON_DISPLAY = "VELMORA_WINDOW_TEST_DISPLAY"
# The exit status of a test that could not run here (ctest's SKIP_RETURN_CODE).
SKIPPED = 77


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def rerun_on_virtual_screen():
    """Runs this script again under xvfb-run and exits with its status; returns only in that copy."""
    if os.environ.get(ON_DISPLAY) == "1":
        return
    cmd = ["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN[0]}x{SCREEN[1]}x24",
           "env", f"{ON_DISPLAY}=1", sys.executable, *sys.argv]
    sys.exit(subprocess.call(cmd))


def run_tests_on_virtual_screen(argv):
    """Runs the calling script's test cases (unittest arguments argv) on the virtual screen with a
    window manager and exits with their status; exits SKIPPED where xvfb-run is missing."""
    if os.environ.get(ON_DISPLAY) != "1" and not shutil.which("xvfb-run"):
        print("skipped: xvfb-run is not installed (Debian package xvfb; scripts/setup installs it)")
        sys.exit(SKIPPED)
    rerun_on_virtual_screen()
    with window_manager():
        result = unittest.main(argv=[sys.argv[0], *argv], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


@contextlib.contextmanager
def window_manager():
    """openbox on the screen while the block runs, when it is installed (the tests do not depend
    on it, but a real desktop has one)."""
    wm = None
    if shutil.which("openbox"):
        wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # let it take over the screen
    try:
        yield
    finally:
        if wm:
            wm.terminate()
            wm.wait()


def window_geometry(win):
    info = {}
    for line in run("xwininfo", "-id", win).splitlines():
        key, _, value = line.strip().partition(":")
        info[key.strip()] = value.strip()
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]), info["Map State"])


def viewable(win):
    """True for a viewable window; a window may vanish between the search and the query."""
    try:
        return window_geometry(win)[4] == "IsViewable"
    except subprocess.CalledProcessError:
        return False


def find_windows():
    try:
        out = run("xdotool", "search", "--name", "^Velmora$")
    except subprocess.CalledProcessError:
        return []
    return out.split()


def on_screen(geometry):
    x, y, w, h = geometry[:4]
    return 0 <= x < SCREEN[0] and 0 <= y < SCREEN[1]


def centred(geometry):
    """True for a window in the middle of the screen, where the program shows its window."""
    x, y, w, h = geometry[:4]
    return (x, y) == ((SCREEN[0] - w) // 2, (SCREEN[1] - h) // 2)


def screenshot(path):
    run("import", "-window", "root", path)
    return path


def _colour(hexcolour):
    return tuple(int(hexcolour[i:i + 2], 16) for i in (0, 2, 4))


def pixels(png, x, y, w, h):
    """The pixels of a rectangle, row by row: {(x, y): (r, g, b)} in screen coordinates."""
    out = run("convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "txt:-")
    found = {}
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        # "0,0: (43,108,176)  #2B6CB0  srgb(43,108,176)"
        where, _, rest = line.partition(":")
        px, py = (int(v) for v in where.split(","))
        found[(x + px, y + py)] = _colour(rest.split("#")[1].split()[0])
    return found


def pixel(png, x, y):
    return pixels(png, x, y, 1, 1)[(x, y)]


def colours(png, x, y, w, h):
    """The set of colours in a rectangle."""
    out = run("convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-unique-colors", "-depth", "8", "txt:-")
    return {_colour(line.split("#")[1].split()[0]) for line in out.splitlines() if not line.startswith("#")}
