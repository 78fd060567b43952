"""Drives velmora-harness over JSON lines, the way the page calls the core; and the fixtures the
harness tests share (a loopback API, a machine of the test's own)."""
import argparse
import atexit
import http.server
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

# A guard against a hung harness, not a timing assertion.
HANG_GUARD_SECONDS = 120

_options = None


def options():
    return _options


def windows_lane():
    return bool(options().emulator)


def init_wine_scratch(folder):
    """Makes folder a ready scratch folder with a fresh Wine prefix of its own. The prefix (some
    700 MB) is removed when the test program ends, whoever else removes the folder or not."""
    runner = options().emulator.split(";")[0]
    atexit.register(_remove_wine_scratch, folder)
    subprocess.run([runner, "--init", folder], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


_own_wine_scratch = None


def _with_wine_scratch(env):
    """Windows lane: a run whose environment names no Wine prefix gets this test program's own,
    made on first use, so that no two test programs share one."""
    if windows_lane() and not env.get("VELMORA_WINE_SCRATCH"):
        global _own_wine_scratch
        if _own_wine_scratch is None:
            _own_wine_scratch = tempfile.mkdtemp(prefix="velmora-harness-wine-")
            init_wine_scratch(_own_wine_scratch)
        env["VELMORA_WINE_SCRATCH"] = _own_wine_scratch
    return env


def end_wine_prefix(folder):
    """Ends the wineserver of a scratch folder's prefix and waits for it, so that nothing writes
    into the prefix once it is removed (Windows lane; nothing otherwise)."""
    if not windows_lane():
        return
    env = dict(os.environ, WINEPREFIX=os.path.join(folder, "prefix"))
    for flag in ("-k", "-w"):
        subprocess.run(["wineserver", flag], env=env, check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)


def _remove_wine_scratch(folder):
    prefix = os.path.join(folder, "prefix")
    if os.path.isdir(prefix):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(folder, ignore_errors=True)


class LoopbackApi:
    """Stands in for the API: records every request (path, content type, JSON body). Modes: answer
    200 (default), 302 from the events path to another path, or hold the request until released."""

    def __init__(self):
        self.requests = []
        self.mode = "ok"
        self.release = threading.Event()
        self.lock = threading.Lock()
        api = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                with api.lock:
                    api.requests.append({"path": self.path, "content_type": self.headers.get("Content-Type"),
                                         "body": json.loads(body.decode("utf-8"))})
                if api.mode == "hold":
                    api.release.wait(30)
                    return
                if api.mode == "redirect" and self.path == "/api/v1/events":
                    self.send_response(302)
                    self.send_header("Location", "/api/v1/redirected")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"{}")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def events(self):
        """Every request so far."""
        with self.lock:
            return list(self.requests)

    def bodies(self, event):
        """The bodies of the requests that reported the named event."""
        return [r["body"] for r in self.events() if r["body"].get("event") == event]

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


# The user the simulated machine runs the program as when machine.json names none (registered
# at USERPROFILE's folder).
STAND_IN_USER_SID = "S-1-5-21-0-0-0-1000"

DEMO_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "make-demo-machine")
DEMO_PROFILE = "C:\\Users\\demo"


class DemoMachineCase(unittest.TestCase):
    """Each test on a fresh demo machine (scripts/make-demo-machine), Linux lane only: self.outer
    the temporary folder (removed afterwards), self.root the machine in it, self.env the program's
    environment as the demo user."""

    demo_prefix = "velmora-demo-"

    def setUp(self):
        if windows_lane():
            self.skipTest("the demo machine is for the posix stand-in")
        self.outer = tempfile.mkdtemp(prefix=self.demo_prefix)
        self.root = os.path.join(self.outer, "machine")
        subprocess.run([sys.executable, DEMO_SCRIPT, self.root], check=True, capture_output=True)
        self.env = dict(os.environ, VELMORA_SIM_ROOT=self.root, USERPROFILE=DEMO_PROFILE,
                        LOCALAPPDATA=DEMO_PROFILE + "\\AppData\\Local",
                        APPDATA=DEMO_PROFILE + "\\AppData\\Roaming",
                        TEMP=DEMO_PROFILE + "\\AppData\\Local\\Temp", ProgramData="C:\\ProgramData",
                        SystemRoot="C:\\Windows", windir="C:\\Windows", SystemDrive="C:")

    def tearDown(self):
        if hasattr(self, "outer"):
            shutil.rmtree(self.outer, ignore_errors=True)


class FixtureMachine:
    """What the test machines share: self.dir (removed by close) and self.drives, drive letter ->
    host folder; the subclass sets both up."""

    dir = None
    drives = {}

    def host(self, windows_path):
        """The host path of a drive path; each part matched case-insensitively, like Windows."""
        letter = windows_path[0].upper()
        assert windows_path[1:3] == ":\\" and letter in self.drives, windows_path
        cur = self.drives[letter]
        for part in [p for p in windows_path[3:].split("\\") if p]:
            match = part
            if os.path.isdir(cur):
                for name in os.listdir(cur):
                    if name.lower() == part.lower():
                        match = name
                        break
            cur = os.path.join(cur, match)
        return cur

    def put(self, windows_path, size, age=7 * 86400, sparse=False):
        """A file of size bytes (sparse: none of them written), last written age seconds ago;
        returns its host path."""
        path = self.host(windows_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if sparse:
                f.truncate(size)
            else:
                f.write(b"v" * size)
        t = time.time() - age
        os.utime(path, (t, t))
        return path

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Harness:
    def __init__(self, *flags, env=None):
        cmd = [c for c in options().emulator.split(";") if c] + [options().harness, *flags]
        # Usage events go to a dead loopback port unless a test names its own server.
        env = _with_wine_scratch(dict(os.environ if env is None else env))
        env.setdefault("VELMORA_API_BASE_URL", "http://127.0.0.1:9")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.stderr = []
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8").rstrip("\r\n")
            if text:
                self.lines.put(json.loads(text))
        self.proc.stdout.close()
        self.lines.put(None)

    def _read_err(self):
        for raw in self.proc.stderr:
            self.stderr.append(raw.decode("utf-8", "replace"))
        self.proc.stderr.close()

    def send(self, call_id, cmd, args=None, raw=None):
        line = raw if raw is not None else json.dumps(
            {"id": call_id, "cmd": cmd, "args": {} if args is None else args}, ensure_ascii=False)
        self.proc.stdin.write((line + "\n").encode("utf-8"))
        self.proc.stdin.flush()

    def next_line(self):
        line = self.lines.get(timeout=HANG_GUARD_SECONDS)
        if line is None:
            raise AssertionError("harness ended early; stderr: " + "".join(self.stderr))
        return line

    def answer(self, call_id):
        """Reads lines until the answer of call_id; returns (answer, lines seen before it)."""
        before = []
        while True:
            line = self.next_line()
            if line.get("id") == call_id and ("ok" in line or "err" in line):
                return line, before
            before.append(line)

    def close(self):
        """Closes standard input and returns (every remaining line, exit code)."""
        self.proc.stdin.close()
        rest = []
        while True:
            line = self.lines.get(timeout=HANG_GUARD_SECONDS)
            if line is None:
                break
            rest.append(line)
        return rest, self.proc.wait(timeout=HANG_GUARD_SECONDS)


def run_to_end(executable, *args, env=None):
    """Runs a program of the lane with no input; returns (exit code, standard output)."""
    cmd = [c for c in options().emulator.split(";") if c] + [executable, *args]
    env = _with_wine_scratch(dict(os.environ if env is None else env))
    done = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, env=env,
                          timeout=HANG_GUARD_SECONDS)
    return done.returncode, done.stdout


def main():
    global _options
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--program", default="")
    parser.add_argument("--canned-tool", default="")
    _options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
