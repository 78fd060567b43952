"""The real program on a simulated Windows machine, for the real-window tests: its environment,
its process, its session log and its one window on the virtual screen."""
import glob
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

import xsession

HANG_GUARD_SECONDS = 120
TITLE_BAR_HEIGHT = 36
PRIMARY = (0x2B, 0x7D, 0xE9)  # the start button
PROFILE = "C:\\Users\\t"
LOCAL = PROFILE + "\\AppData\\Local"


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


def shown(program, selector, text=None, title=None, view=None):
    """The visible elements of the settled view (of `view` when given), or None."""
    answer = program.query(selector, text, title)
    if not answer["settled"] or (view and answer["view"] != view):
        return None
    return answer["found"] or None


def host_path(machine, win_path):
    """The host file that stands for a path on the machine's drive C:."""
    return os.path.join(machine, "C", *win_path.split("\\")[1:])


def program_env(machine, home, **extra):
    return dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1", NO_COLOR="1",
                VELMORA_SIM_ROOT=machine, USERPROFILE=PROFILE,
                LOCALAPPDATA=LOCAL, APPDATA=PROFILE + "\\AppData\\Roaming",
                TEMP=LOCAL + "\\Temp", TMP=LOCAL + "\\Temp",
                ProgramData="C:\\ProgramData", SystemRoot="C:\\Windows", windir="C:\\Windows",
                SystemDrive="C:",
                # Usage reports go to a closed port on this machine, never outside.
                VELMORA_API_BASE_URL="http://127.0.0.1:9", **extra)


class Program:
    """One run of the program; `scratch` keeps its standard error and screenshots."""

    def __init__(self, program, machine, scratch, probe=False, **env):
        """`probe`: the program is the end-to-end host, whose page answers `query` (e2e_probe.js)."""
        self.machine = machine
        self.scratch = scratch
        home = os.path.join(scratch, "home")
        os.makedirs(home, exist_ok=True)
        self.shots = os.path.join(scratch, "shots")
        os.makedirs(self.shots, exist_ok=True)
        self.err_path = os.path.join(scratch, "stderr.txt")
        pipes = {"stdin": subprocess.PIPE, "stdout": subprocess.PIPE} if probe else {"stdout": subprocess.DEVNULL}
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([program], stderr=err, env=program_env(machine, home, **env),
                                         **pipes)
        self.logs = os.path.join(host_path(machine, LOCAL), "Velmora", "logs")
        self.answers = queue.Queue()
        self.next_id = 0
        if probe:
            def read():
                for raw in self.proc.stdout:
                    line = raw.decode("utf-8", "replace")
                    if line.startswith("E2E "):
                        self.answers.put(json.loads(line[4:]))
            threading.Thread(target=read, daemon=True).start()

    def query(self, selector, text=None, title=None):
        """What the page shows for a CSS selector: {"view", "settled", "found": [{x, y, w, h, text,
        title, disabled, checked, indeterminate}]} with rectangles in window coordinates."""
        self.alive()
        self.next_id += 1
        ask = {"id": self.next_id, "selector": selector, "text": text, "title": title}
        self.proc.stdin.write((json.dumps(ask, ensure_ascii=False) + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        while True:
            try:
                answer = self.answers.get(timeout=1)
            except queue.Empty:
                self.alive()
                if time.monotonic() > deadline:
                    raise AssertionError(f"the page did not answer the query {ask}")
                continue
            if answer.get("id") == ask["id"]:
                if "error" in answer:
                    raise AssertionError(f"the query {ask} failed in the page: {answer['error']}")
                return answer

    def click(self, geometry, element):
        """A real pointer click in the middle of an element reported by `query`."""
        x, y = geometry[:2]
        cx = int(x + element["x"] + element["w"] / 2)
        cy = int(y + element["y"] + element["h"] / 2)
        xsession.run("xdotool", "mousemove", str(cx), str(cy), "click", "1")

    def output(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()[-4000:]

    def session_log(self):
        files = sorted(glob.glob(os.path.join(self.logs, "session_*")))
        if len(files) != 1:
            return ""
        with open(files[0], encoding="utf-8", errors="replace") as f:
            return f.read()

    def alive(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"the program ended ({self.proc.returncode}): {self.output()}")
        return True

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def finish(self, passed):
        """Stops the program; the scratch folder goes after a pass and is kept (and named) after a
        failure."""
        self.stop()
        if passed:
            shutil.rmtree(self.scratch, ignore_errors=True)
        else:
            print(f"kept for inspection: {self.scratch}", file=sys.stderr)

    def shot(self, name):
        return xsession.screenshot(os.path.join(self.shots, name))

    def window(self):
        """The geometry (x, y, w, h) of the window once the page has shown it: viewable in the
        middle of the screen, where the program puts it. On its way there it can be seen viewable
        elsewhere for a moment (while it is mapped and handed to the window manager), and every
        click and pixel the tests look at is taken relative to this geometry, so a place seen
        on the way is never taken for the window's."""
        seen = []

        def placed():
            self.alive()
            wins = [w for w in xsession.find_windows() if xsession.viewable(w)]
            if len(wins) != 1:
                return None
            try:
                geometry = xsession.window_geometry(wins[0])
            except subprocess.CalledProcessError:  # gone since the search
                return None
            if geometry not in seen:
                seen.append(geometry)
            return geometry if geometry[4] == "IsViewable" and xsession.centred(geometry) else None
        return wait_for("the window in the middle of the screen", placed,
                        lambda: f"seen at {seen}; {self.output()}")[:4]

    def start_button(self, geometry):
        """Waits for the home view to be ready: the disk figures read and the start button painted
        enabled (it is disabled until then). Returns (x, top, bottom) of a column through the
        button, left of its label, in screen coordinates."""
        x, y, w, h = geometry

        def painted():
            self.alive()
            if "[get_disk_info] 成功" not in self.session_log():
                return None
            shot = self.shot("home.png")
            column = xsession.pixels(shot, x + w // 4, y + TITLE_BAR_HEIGHT, 1, h - TITLE_BAR_HEIGHT)
            rows = [py for (_, py), colour in sorted(column.items(), key=lambda kv: kv[0][1])
                    if colour == PRIMARY]
            # The button is one run of at least 40 rows (48 px high).
            if len(rows) < 40 or rows[-1] - rows[0] != len(rows) - 1:
                return None
            return (x + w // 4, rows[0], rows[-1])
        return wait_for("the home view with the start button enabled", painted,
                        lambda: self.session_log()[-2000:])
