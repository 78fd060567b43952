"""End to end under Xvfb: the real program, its real window and page, a scan started from the page.

The program runs on a small simulated Windows machine (temp files, caches, a crash dump, so the
system scanner finds something). The test waits for the home view to be ready (the start button
"开始扫描" painted enabled), clicks it with xdotool and follows the scan:
- in the session log (%LOCALAPPDATA%\\Velmora\\logs\\session_*): the administrator check passes,
  start_scan is called for C:\\ only after the click, and the scan completes with items and bytes;
- on the screen: the home view is replaced by the result phase. The result phase shows its frame
  only so far (its contents are still to be built), so its screen is the page background below
  the title bar, steady over two screenshots in a row; a failed scan or an answer that never reaches
  the page would leave the home view (with an error toast) or the scanning view on screen.
Every wait polls with a generous bound that only guards against a hang.

Re-runs itself under xvfb-run; exits with 77 (skipped) when xvfb-run is not installed.
"""
import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402

HANG_GUARD_SECONDS = 120
SKIPPED = 77
WINDOW = (480, 680)
TITLE_BAR_HEIGHT = 36
PRIMARY = (0x2B, 0x7D, 0xE9)  # the start button
PAGE_BACKGROUND = (0xF7, 0xF8, 0xFA)
KIB = 1024

options = None


def wait_for(what, check, on_fail=lambda: ""):
    """Polls check() until it gives something true; fails after the hang guard."""
    deadline = time.monotonic() + HANG_GUARD_SECONDS
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}: {on_fail()}")
        time.sleep(0.2)


def make_machine(root):
    """A small machine: C: with a user profile, Windows temp, prefetch, a minidump and browser
    caches. Returns the bytes the system scanner must at least find (the folders it measures
    whole)."""
    def put(win_path, size, days=0):
        host = os.path.join(root, "C", *win_path.split("\\")[1:])
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(os.urandom(size))
        t = time.time() - days * 86400
        os.utime(host, (t, t))
        return size

    measured_whole = 0
    for i in range(4):
        measured_whole += put(f"C:\\Windows\\Temp\\setup{i}.tmp", (40 + i) * KIB, days=10)
    for i in range(3):
        measured_whole += put(f"C:\\Windows\\Prefetch\\APP{i}.pf", 24 * KIB, days=3)
    measured_whole += put("C:\\Windows\\Minidump\\121526-01.dmp", 300 * KIB, days=20)
    local = "C:\\Users\\t\\AppData\\Local"
    for i in range(5):
        measured_whole += put(f"{local}\\Microsoft\\Windows\\INetCache\\IE\\X1\\item{i}.htm", 16 * KIB, days=5)
    for i in range(6):
        put(f"{local}\\Temp\\old{i}.tmp", 64 * KIB, days=60)
    put(f"{local}\\Temp\\just-now.tmp", 8 * KIB)
    for i in range(8):
        put(f"{local}\\Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\f_{i:06x}", 32 * KIB, days=2)
    put("C:\\Users\\t\\Documents\\notes.txt", 2 * KIB, days=1)
    with open(os.path.join(root, "machine.json"), "w", encoding="utf-8") as f:
        json.dump({"elevation": "elevated",
                   "drives": [{"letter": "C", "type": "fixed", "label": "系统", "fs": "NTFS",
                               "capacity": 64 * 1024 ** 3}]}, f, ensure_ascii=False)
    return measured_whole


class ScanEndToEnd(unittest.TestCase):
    def test_scan_started_from_the_page_reaches_the_result_phase(self):
        scratch = tempfile.mkdtemp(prefix="velmora-scan-e2e.")
        machine = os.path.join(scratch, "machine")
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        os.makedirs(machine)
        must_find = make_machine(machine)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1", NO_COLOR="1",
                   VELMORA_SIM_ROOT=machine, USERPROFILE="C:\\Users\\t",
                   LOCALAPPDATA="C:\\Users\\t\\AppData\\Local", APPDATA="C:\\Users\\t\\AppData\\Roaming",
                   TEMP="C:\\Users\\t\\AppData\\Local\\Temp", TMP="C:\\Users\\t\\AppData\\Local\\Temp",
                   ProgramData="C:\\ProgramData", SystemRoot="C:\\Windows", windir="C:\\Windows",
                   SystemDrive="C:",
                   # Usage reports go to a closed port on this machine, never outside.
                   VELMORA_API_BASE_URL="http://127.0.0.1:9")
        err_path = os.path.join(scratch, "stderr.txt")
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([options.program], stdout=subprocess.DEVNULL, stderr=err, env=env)
        logs = os.path.join(machine, "C", "Users", "t", "AppData", "Local", "Velmora", "logs")
        shots = os.path.join(scratch, "shots")
        os.makedirs(shots)
        passed = False

        def program_output():
            return open(err_path, encoding="utf-8", errors="replace").read()[-4000:]

        def session_log():
            files = sorted(glob.glob(os.path.join(logs, "session_*")))
            if len(files) != 1:
                return ""
            return open(files[0], encoding="utf-8", errors="replace").read()

        def alive():
            if proc.poll() is not None:
                raise AssertionError(f"the program ended ({proc.returncode}): {program_output()}")
            return True

        try:
            # The window, shown on screen by the page.
            def shown_window():
                alive()
                wins = [w for w in xsession.find_windows() if xsession.viewable(w)]
                if len(wins) == 1 and xsession.on_screen(xsession.window_geometry(wins[0])):
                    return wins[0]
                return None
            x, y, w, h, _ = xsession.window_geometry(wait_for("the window", shown_window))
            self.assertEqual((w, h), WINDOW)

            # Home: ready when the disk figures arrived and the start button is painted enabled
            # (it is disabled until then). Find it on a column left of its label.
            def start_button():
                alive()
                if "[get_disk_info] 成功" not in session_log():
                    return None
                shot = xsession.screenshot(os.path.join(shots, "home.png"))
                column = xsession.pixels(shot, x + w // 4, y + TITLE_BAR_HEIGHT, 1, h - TITLE_BAR_HEIGHT)
                rows = [py for (_, py), colour in sorted(column.items(), key=lambda kv: kv[0][1])
                        if colour == PRIMARY]
                # The button is one run of at least 40 rows (48 px high).
                if len(rows) < 40 or rows[-1] - rows[0] != len(rows) - 1:
                    return None
                return (x + w // 4, (rows[0] + rows[-1]) // 2)
            button = wait_for("the home view with the start button enabled", start_button,
                              lambda: session_log()[-2000:])
            home_log = session_log()
            self.assertNotIn("[start_scan]", home_log)

            # Start the scan from the page.
            xsession.run("xdotool", "mousemove", str(button[0]), str(button[1]), "click", "1")

            # The session log: the administrator check, the call for C:\, then the end of the scan.
            done = re.compile(r"\[start_scan\] 扫描完成: (\d+) 个分类, (\d+) 个项目, (\d+) 字节")

            def scan_finished():
                alive()
                text = session_log()
                if "[start_scan] 错误" in text:
                    raise AssertionError("the scan failed: " + text[-2000:])
                return done.search(text)
            finished = wait_for("the end of the scan in the session log", scan_finished,
                                lambda: session_log()[-2000:])
            categories, items, found = (int(v) for v in finished.groups())
            self.assertGreaterEqual(categories, 1)
            self.assertGreaterEqual(items, 1)
            self.assertGreaterEqual(found, must_find)
            text = session_log()
            admin = text.find("[check_admin_privileges] 结果: is_elevated=true")
            called = text.find('[start_scan] 被调用, 参数: target_paths=["C:\\\\"]')
            self.assertGreaterEqual(admin, 0, text[-2000:])
            self.assertGreater(called, admin, text[-2000:])
            self.assertGreater(finished.start(), called)

            # The screen: the result phase's frame, steady.
            content = (x, y + TITLE_BAR_HEIGHT, w, h - TITLE_BAR_HEIGHT)
            seen = []

            def result_phase():
                alive()
                shot = xsession.screenshot(os.path.join(shots, f"after-{len(seen) % 2}.png"))
                seen.append(xsession.colours(shot, *content) == {PAGE_BACKGROUND})
                return len(seen) >= 2 and seen[-1] and seen[-2]
            wait_for("the result phase on screen", result_phase,
                     lambda: f"screenshots kept in {shots}")
            # The title bar is still there: the window shows the page, not an empty surface.
            title_bar = xsession.colours(os.path.join(shots, "after-0.png"), x, y, w, TITLE_BAR_HEIGHT)
            self.assertIn(PRIMARY, title_bar)
            self.assertIsNone(proc.poll())
            passed = True
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            if passed:
                shutil.rmtree(scratch, ignore_errors=True)
            else:
                print(f"kept for inspection: {scratch}", file=sys.stderr)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options, rest = parser.parse_known_args()
    if os.environ.get(xsession.ON_DISPLAY) != "1" and not shutil.which("xvfb-run"):
        print("skipped: xvfb-run is not installed (Debian package xvfb; scripts/setup installs it)")
        sys.exit(SKIPPED)
    xsession.rerun_on_virtual_screen()
    with xsession.window_manager():
        result = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
