"""Drives velmora-harness over JSON lines, the way the page calls the core."""
import argparse
import json
import os
import queue
import subprocess
import sys
import threading
import unittest

# A guard against a hung harness, not a timing assertion.
HANG_GUARD_SECONDS = 120

_options = None


def options():
    return _options


class Harness:
    def __init__(self, *flags, env=None):
        cmd = [c for c in options().emulator.split(";") if c] + [options().harness, *flags]
        # Usage events go to a dead loopback port unless a test names its own server.
        env = dict(os.environ if env is None else env)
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
