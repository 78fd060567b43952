"""The real window under Xvfb (with openbox when installed): the window host with the test page.

Checks that the window is mapped out of sight until the page has rendered and shows it, then is
one undecorated 480 x 680 window in the middle of the screen showing the page; that the page can
call commands and receives events before the answer of the command that emitted them; that
window operations outside the granted set are refused; and that closing from the page ends the
program. Re-runs itself under xvfb-run.
"""
import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import (SCREEN, find_windows, pixel, rerun_on_virtual_screen, run,  # noqa: E402
                      viewable, window_geometry, window_manager)

HANG_GUARD_SECONDS = 120
PAGE_BLUE = (0x2B, 0x6C, 0xB0)

options = None


class RealWindow(unittest.TestCase):
    def test_window_page_commands_events_and_refusals(self):
        scratch = tempfile.mkdtemp(prefix="velmora-window-test.")
        env = dict(os.environ, HOME=scratch, XDG_RUNTIME_DIR=scratch, NO_AT_BRIDGE="1")
        proc = subprocess.Popen([options.host], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in proc.stdout] + [lines.put(None)],
                         daemon=True).start()
        err = []
        threading.Thread(target=lambda: err.extend(proc.stderr), daemon=True).start()

        def next_message():
            line = lines.get(timeout=HANG_GUARD_SECONDS)
            self.assertIsNotNone(line, "host ended early: " + "".join(err))
            return json.loads(line)

        def release():
            proc.stdin.write("go\n")
            proc.stdin.flush()

        try:
            # Before the page shows it, the window exists but is out of sight.
            self.assertEqual(next_message(), {"hold": "before-show"})
            wins = [w for w in find_windows() if viewable(w)]
            self.assertEqual(len(wins), 1)
            x, y, w, h, state = window_geometry(wins[0])
            off_screen = x + w <= 0 or y + h <= 0 or x >= SCREEN[0] or y >= SCREEN[1]
            self.assertTrue(off_screen, (x, y, w, h))
            release()

            report = next_message()["report"]
            self.assertEqual(next_message(), {"hold": "shown"})

            # One undecorated 480 x 680 window, viewable, in the middle of the screen.
            wins = [w for w in find_windows() if viewable(w)]
            self.assertEqual(len(wins), 1)
            x, y, w, h, state = window_geometry(wins[0])
            self.assertEqual((w, h), (480, 680))
            self.assertEqual(state, "IsViewable")
            self.assertEqual((x, y), ((SCREEN[0] - 480) // 2, (SCREEN[1] - 680) // 2))
            extents = run("xprop", "-id", wins[0], "_NET_FRAME_EXTENTS")
            if "not found" not in extents:  # set by a window manager
                self.assertIn("= 0, 0, 0, 0", extents)
            hints = run("xprop", "-id", wins[0], "WM_NORMAL_HINTS")
            self.assertIn("minimum size: 480 by 680", hints)

            # The page itself is on screen.
            shot = os.path.join(scratch, "screen.png")
            run("import", "-window", "root", shot)
            self.assertEqual(pixel(shot, x + 240, y + 400), PAGE_BLUE)
            self.assertNotEqual(pixel(shot, 10, 10), PAGE_BLUE)

            # What the page saw.
            self.assertEqual(report.get("failure"), None)
            self.assertTrue(report["hasApi"])
            self.assertTrue(report["apiFrozen"])
            self.assertFalse(report["inlineScriptRan"], "the policy must block inline scripts")
            self.assertEqual(report["eventsBeforeAnswer"], [0, 1, 2, 3, 4])
            self.assertEqual(report["emitAnswer"], {"ok": 5})
            self.assertEqual(report["eventsAfterUnlisten"], 5)
            self.assertEqual(report["version"], {"ok": {
                "available": False, "currentVersion": "1.1.0", "latestVersion": "1.1.0",
                "releaseNotes": None, "releaseDate": None}})
            self.assertEqual(report["unknown"], {"err": "Command Get_update_version_info not found"})
            self.assertEqual(report["badArgs"], {"err": "invalid args `count` for command "
                                                        "`window_test_emit`: invalid value: integer `-1`, expected u32"})
            self.assertEqual(report["maximize"], {"err": "窗口操作 maximize 不被允许"})
            self.assertEqual(report["setTitle"], {"err": "窗口操作 set_title 不被允许"})
            self.assertEqual(report["isMaximized"], {"ok": False})
            self.assertEqual(report["innerSize"], [480, 680])
            self.assertEqual(report["frameLoadedPage"], "Velmora")
            self.assertFalse(report["frameHasApi"])
            self.assertEqual(report["show"], {"ok": None})

            # Closing from the page ends the program.
            release()
            self.assertEqual(proc.wait(timeout=HANG_GUARD_SECONDS), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
            shutil.rmtree(scratch, ignore_errors=True)


class Program(unittest.TestCase):
    def test_program_on_a_simulated_machine_shows_its_page(self):
        machine = tempfile.mkdtemp(prefix="velmora-window-machine.")
        os.makedirs(os.path.join(machine, "C", "Users", "t", "AppData", "Local"))
        env = dict(os.environ, HOME=machine, XDG_RUNTIME_DIR=machine, NO_AT_BRIDGE="1", NO_COLOR="1",
                   VELMORA_SIM_ROOT=machine, LOCALAPPDATA="C:\\Users\\t\\AppData\\Local",
                   USERPROFILE="C:\\Users\\t", SystemDrive="C:", SystemRoot="C:\\Windows")
        err_path = os.path.join(machine, "stderr.txt")
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([options.program], stdout=subprocess.DEVNULL, stderr=err, env=env)
        try:
            # Wait until the page has shown the window (a guard against a hang, not a timing check).
            deadline = time.monotonic() + HANG_GUARD_SECONDS
            wins = []
            while time.monotonic() < deadline and proc.poll() is None:
                wins = [w for w in find_windows() if viewable(w)]
                if wins:
                    x, y, w, h, _ = window_geometry(wins[0])
                    if 0 <= x < SCREEN[0] and 0 <= y < SCREEN[1]:
                        break
                time.sleep(0.2)
            if proc.poll() is not None:
                self.fail("the program ended: " + open(err_path, encoding="utf-8", errors="replace").read())
            self.assertEqual(len(wins), 1)
            x, y, w, h, state = window_geometry(wins[0])
            self.assertEqual((x, y, w, h), ((SCREEN[0] - 480) // 2, (SCREEN[1] - 680) // 2, 480, 680))
            # The page's background is painted inside the window. WebKit paints on its own
            # schedule, so the first frames after mapping may still show the toolkit's background:
            # look again until the page's colour is there (the deadline only guards a hang).
            shot = os.path.join(machine, "screen.png")
            deadline = time.monotonic() + HANG_GUARD_SECONDS
            while True:
                run("import", "-window", "root", shot)
                seen = pixel(shot, x + 240, y + 400)
                if seen == (0xF7, 0xF8, 0xFA) or time.monotonic() >= deadline:
                    break
                time.sleep(0.2)
            self.assertEqual(seen, (0xF7, 0xF8, 0xFA))
            logs = os.path.join(machine, "C", "Users", "t", "AppData", "Local", "Velmora", "logs")
            self.assertTrue(any(n.startswith("session_") for n in os.listdir(logs)))
        finally:
            proc.kill()
            proc.wait()
            shutil.rmtree(machine, ignore_errors=True)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--program", required=True)
    options, rest = parser.parse_known_args()
    rerun_on_virtual_screen()
    with window_manager():
        unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
