"""What a scan offers and what it says about it, through velmora-harness in both lanes: the
component-store analysis after a component clean-up, a cancel that reaches the shadow-copy
listing the scan waits for, a stored analysis figure no drive can hold, and the log lines of the
items a scan leaves out. The canned tool plays vssadmin and DISM (under a name of its own: Wine
runs its own dism.exe)."""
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
import harness_support  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "tools")
MIB = 1 << 20
# 3.32 GB + 315.46 MB of the English transcript, each to the byte.
ENGLISH_RECLAIMABLE = 3564822856 + 330783785
ANALYZE = "/Online /Cleanup-Image /AnalyzeComponentStore"
CLEANUP = "/Online /Cleanup-Image /StartComponentCleanup /LogLevel 1"

_wine_scratch = None


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def wine_scratch():
    """One Wine prefix for this file's tests (a prefix is slow to make); each test clears what it
    reads."""
    global _wine_scratch
    if _wine_scratch is None:
        _wine_scratch = tempfile.mkdtemp(prefix="velmora-offers-wine-")
        harness_support.init_wine_scratch(_wine_scratch)
    return _wine_scratch


class Machine:
    """Linux lane: a simulated machine with the system variables pointing into it. Windows lane:
    the file's Wine prefix, whose own folders the system variables already name. `profile` is
    the user's profile (Windows path), `local` the host folder of LOCALAPPDATA."""

    def __init__(self):
        self.env = dict(os.environ)
        self.dir = tempfile.mkdtemp(prefix="velmora-offers-")
        if windows_lane():
            scratch = wine_scratch()
            self.env["VELMORA_WINE_SCRATCH"] = scratch
            self.drive_c = os.path.join(scratch, "prefix", "drive_c")
            self.system32_path = "C:\\windows\\system32"
            self.local = glob.glob(os.path.join(self.drive_c, "users", "*", "AppData", "Local"))[0]
            user = os.path.basename(os.path.dirname(os.path.dirname(self.local)))
            self.profile = "C:\\users\\" + user
        else:
            root = os.path.join(self.dir, "machine")
            self.drive_c = os.path.join(root, "C")
            self.system32_path = "C:\\Windows\\System32"
            self.profile = "C:\\Users\\u"
            for d in ["Windows/System32", "ProgramData", "Users/u/AppData/Local/Temp"]:
                os.makedirs(os.path.join(self.drive_c, d), exist_ok=True)
            self.local = os.path.join(self.drive_c, "Users", "u", "AppData", "Local")
            with open(os.path.join(root, "machine.json"), "w") as f:
                json.dump({"elevation": "elevated"}, f)
            self.env.update({"VELMORA_SIM_ROOT": root, "SystemDrive": "C:", "SystemRoot": "C:\\Windows",
                             "windir": "C:\\Windows", "ProgramData": "C:\\ProgramData", "USERPROFILE": self.profile,
                             "TEMP": self.profile + "\\AppData\\Local\\Temp",
                             "LOCALAPPDATA": self.profile + "\\AppData\\Local",
                             "APPDATA": self.profile + "\\AppData\\Roaming"})
        # What earlier tests of this file left in the shared prefix.
        shutil.rmtree(os.path.join(self.local, "Velmora"), ignore_errors=True)
        self.tools = []

    def host(self, windows_path):
        """The host path of a path on C:, each part matched without regard to case."""
        cur = self.drive_c
        for part in [p for p in windows_path[3:].split("\\") if p]:
            match = part
            if os.path.isdir(cur):
                match = next((n for n in os.listdir(cur) if n.lower() == part.lower()), part)
            cur = os.path.join(cur, match)
        return cur

    def tool(self, name, cases):
        """Installs the canned tool as <system folder>\\<name>. cases: (argument pattern, stdout
        bytes, exit code, sleep ms, child sleep ms); any other run exits 99. Returns its host path."""
        exe = self.host(self.system32_path + "\\" + name)
        shutil.copyfile(harness_support.options().canned_tool, exe)
        os.chmod(exe, 0o755)
        conf = "exit=99\n"
        for n, (pattern, out, code, sleep_ms, child_ms) in enumerate(cases):
            with open(f"{exe}.case{n}.stdout", "wb") as f:
                f.write(out)
            conf += (f"case={pattern}\nexit={code}\nsleep_ms={sleep_ms}\nchild_sleep_ms={child_ms}\n"
                     f"stdout={name}.case{n}.stdout\n")
        with open(exe + ".conf", "w", encoding="utf-8") as f:
            f.write(conf)
        for suffix in [".args", ".runs", ".child_pid"]:
            if os.path.exists(exe + suffix):
                os.remove(exe + suffix)
        self.tools.append(exe)
        return exe

    def runs(self, exe):
        if not os.path.exists(exe + ".runs"):
            return []
        with open(exe + ".runs", encoding="utf-8") as f:
            return [" ".join(line.rstrip("\r\n").split("\t")) for line in f if line.strip()]

    def dism_settings(self):
        return {"dismProgram": self.system32_path + "\\dism-standin.exe"}

    def cache(self):
        return os.path.join(self.local, "Velmora", "dism_cache.json")

    def session_log(self):
        files = glob.glob(os.path.join(self.local, "Velmora", "logs", "session_*"))
        text = ""
        for name in files:
            with open(name, encoding="utf-8") as f:
                text += f.read()
        return text

    def close(self):
        for exe in self.tools:
            for p in glob.glob(exe + "*"):
                os.remove(p)
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for_file(path):
    """Waits until a tool has written the file (a guard against a hung tool, not a timing)."""
    give_up = time.monotonic() + harness_support.HANG_GUARD_SECONDS
    while not os.path.exists(path):
        if time.monotonic() > give_up:
            raise AssertionError("never written: " + path)
        time.sleep(0.05)


class Session:
    """One harness process with the test's tool settings; answers by id, events kept."""

    def __init__(self, test, machine, *flags, settings=None):
        self.test = test
        self.h = Harness("--test-commands", *flags, env=machine.env)
        self.events = []
        self.answers = {}
        self.next_id = 1000
        self.call("harness_tool_settings", {**machine.dism_settings(), **(settings or {})})

    def send(self, cmd, args=None):
        self.next_id += 1
        self.h.send(self.next_id, cmd, args)
        return self.next_id

    def wait(self, call_id):
        while call_id not in self.answers:
            line = self.h.next_line()
            if "id" in line and ("ok" in line or "err" in line):
                self.answers[line["id"]] = line
            else:
                self.events.append(line)
        return self.answers[call_id]

    def call(self, cmd, args=None):
        answer = self.wait(self.send(cmd, args))
        self.test.assertIn("ok", answer, answer)
        return answer["ok"]

    def scan(self, categories):
        """A scan of the categories, and the component-store analysis it left running."""
        result = self.call("start_scan", {"config": {"category_filter": categories}})
        self.test.assertIs(self.call("harness_wait_background", {"timeoutMs": 60000}), True)
        return result

    def supplements(self):
        return [(e["payload"]["session_id"], e["payload"]["items"][0]["size_bytes"])
                for e in self.events if e.get("event") == "deep_system_supplement"]

    def close(self):
        rest, code = self.h.close()
        self.events += rest
        self.test.assertEqual(code, 0)


class ScanOffers(unittest.TestCase):
    def setUp(self):
        self.m = Machine()

    def tearDown(self):
        self.m.close()

    def test_a_component_clean_up_makes_the_next_scan_analyse_again(self):
        m = self.m
        for code, analysed_again in [(0, True), (3010, True), (87, False)]:
            with self.subTest(exit_code=code):
                if os.path.exists(m.cache()):
                    os.remove(m.cache())
                dism = m.tool("dism-standin.exe", [(ANALYZE, fixture("dism-analyze-en.txt"), 0, 0, 0),
                                                   (CLEANUP, b"", code, 0, 0)])
                s = Session(self, m)
                first = s.scan(["deep_system"])
                cached = s.scan(["deep_system"])  # within seven days: no second analysis
                self.assertEqual(m.runs(dism), [ANALYZE])
                s.call("execute_clean", {"targets": [
                    {"path": "C:\\Windows\\WinSxS", "sizeBytes": ENGLISH_RECLAIMABLE, "category": "deep_system",
                     "ruleId": "winsxs-component-store"}]})
                after = s.scan(["deep_system"])
                s.close()
                self.assertEqual(m.runs(dism), [ANALYZE, CLEANUP] + ([ANALYZE] if analysed_again else []))
                # Every scan still offers the store: afresh, or from the stored analysis.
                self.assertEqual(s.supplements(), [(r["session_id"], ENGLISH_RECLAIMABLE)
                                                   for r in (first, cached, after)])

    def test_a_stored_figure_larger_than_the_drive_is_measured_afresh(self):
        m = self.m
        dism = m.tool("dism-standin.exe", [(ANALYZE, fixture("dism-analyze-en.txt"), 0, 0, 0)])
        os.makedirs(os.path.dirname(m.cache()), exist_ok=True)
        with open(m.cache(), "w") as f:
            json.dump({"reclaimable_bytes": 2 ** 64 - 1, "analyzed_at_epoch_secs": int(time.time())}, f)
        s = Session(self, m, "--log")
        result = s.scan(["deep_system"])
        s.close()
        self.assertEqual(m.runs(dism), [ANALYZE])
        self.assertEqual(s.supplements(), [(result["session_id"], ENGLISH_RECLAIMABLE)])
        with open(m.cache()) as f:
            self.assertEqual(json.load(f)["reclaimable_bytes"], ENGLISH_RECLAIMABLE)
        self.assertIn("WARN", next(line for line in m.session_log().splitlines()
                                   if "DeepSystemScanner: DISM 缓存的可压缩量 18446744073709551615 bytes 超过 C 盘总容量"
                                   in line))

    def test_a_cancel_ends_the_shadow_copy_listing_and_leaves_the_analysis_running(self):
        m = self.m
        # A listing that would run for ten minutes, its output held by a child too; an analysis
        # that takes a moment.
        vss = m.tool("vssadmin.exe", [("list shadows /for=C:", fixture("vss-shadows-en-3.txt"), 0, 600000, 600000),
                                      ("list shadowstorage /for=C:", fixture("vss-shadowstorage-en.txt"), 0, 0, 0)])
        dism = m.tool("dism-standin.exe", [(ANALYZE, fixture("dism-analyze-en.txt"), 0, 3000, 0)])
        s = Session(self, m, settings={"vssTimeoutSecs": 900})
        scan = s.send("start_scan", {"config": {"category_filter": ["vss_shadows", "deep_system"]}})
        wait_for_file(vss + ".child_pid")
        wait_for_file(dism + ".runs")
        self.assertIsNone(s.call("cancel_scan"))
        cancelled = s.wait(scan)["ok"]
        self.assertIs(cancelled["was_cancelled"], True)
        self.assertEqual([c["items"] for c in cancelled["categories"] if c["id"] == "vss_shadows"], [])
        # The scan is over: the next one runs.
        self.assertIs(s.call("start_scan", {"config": {"category_filter": ["downloads"]}})["was_cancelled"], False)
        self.assertIs(s.call("harness_wait_background", {"timeoutMs": 60000}), True)
        s.close()
        self.assertEqual(m.runs(vss), ["list shadows /for=C:"])
        self.assertEqual(s.supplements(), [(cancelled["session_id"], ENGLISH_RECLAIMABLE)])
        if not windows_lane():
            with open(vss + ".child_pid") as f:
                child = int(f.read().strip())
            self.assertFalse(_running(child))

    def test_the_log_says_why_items_are_left_out_up_to_200(self):
        m = self.m
        # Large files under names the guard protects: found by the large-file scan, refused by the
        # clean, so left out of the result.
        paths = [f"{m.profile}\\Data\\{n:03d}\\History" for n in range(201)]
        for p in paths:
            host = m.host(p)
            os.makedirs(os.path.dirname(host), exist_ok=True)
            with open(host, "wb") as f:
                f.truncate(120 * MIB)
        s = Session(self, m, "--log")
        result = s.call("start_scan", {"config": {"category_filter": ["large_files"]}})
        s.close()
        offered = [i["path"] for c in result["categories"] for i in c["items"]]
        self.assertEqual([p for p in offered if p.endswith("\\History")], [])
        log = m.session_log().splitlines()
        # Every item left out (the History files and whatever else the scan refused) is counted.
        counted = [int(re.search(r"（未列出 (\d+) 项）", line).group(1)) for line in log if "清理条件校验耗时" in line]
        self.assertEqual(len(counted), 1)
        self.assertGreaterEqual(counted[0], 201)
        lines = [line for line in log if "扫描项不符合清理条件，未列出" in line]
        self.assertEqual(len(lines), 200)
        for line in lines:
            self.assertRegex(line, r" INFO .* path=\S.* rule_id=\S+ reason=\S")
        first = ("path=" + paths[0] + " rule_id=large-file reason=").lower()
        self.assertTrue(any(first in line.lower() for line in lines), first)
        summary = [line for line in log if "原因未逐条记录" in line]
        self.assertEqual(len(summary), 1)
        self.assertRegex(summary[0], r" INFO .*另有 %d 项未列出，原因未逐条记录$" % (counted[0] - 200))


def _running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state not in ("Z", "X")


if __name__ == "__main__":
    try:
        harness_support.main()
    finally:
        if _wine_scratch:
            shutil.rmtree(_wine_scratch, ignore_errors=True)
