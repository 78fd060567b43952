"""End to end under Xvfb: the result view's information-only items, a late finding that comes
before the scan's answer, the way home from a failed clean, and closing the window while a clean
runs. The real program (the end-to-end host) on small simulated machines; every click is a real
pointer event (xdotool).

- A fresh component-store analysis (dism_cache.json of today) is sent before the scan answers:
  the result view still shows the WinSxS line and the "深度" badge. "C:\\pagefile.sys" is shown
  without a check box and "全选" leaves it out.
- A clean that fails again and again (the rules file cannot be loaded) offers "返回首页" beside
  "重试", which leads to the home view; nothing of the machine is touched.
- Closing the window while a clean is held before its executor: the window goes at once, the
  process stays until the clean has ended, then exits with 0; the clean log, the history row and
  the stand-in `net` calls (every service stopped is started again) show the whole clean.
- Closing the window while a step of the clean hangs past its (shortened) bound: the target that
  finished is recorded once, the services the clean stopped are started again, and the process
  exits.

Re-runs itself under xvfb-run; exits with 77 (skipped) when xvfb-run is not installed.
"""
import argparse
import glob
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from program_session import LOCAL, Program, host_path, shown, wait_for  # noqa: E402

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB
PAGEFILE = "C:\\pagefile.sys"
WINSXS = "C:\\Windows\\WinSxS"
UPDATE_DOWNLOAD = "C:\\Windows\\SoftwareDistribution\\Download"
SERVICES = ["wuauserv", "cryptSvc", "bits", "msiserver"]
# Stands for Windows' net: records each call beside itself.
NET_SCRIPT = '#!/bin/sh\nprintf "%s\\n" "$*" >> "$0.runs"\nexit 0\n'

options = None


def put(root, win_path, size, days=0):
    host = host_path(root, win_path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "wb") as f:
        f.write(os.urandom(size))
    t = time.time() - days * 86400
    os.utime(host, (t, t))
    return host


def machine_json(root, **extra):
    with open(os.path.join(root, "machine.json"), "w", encoding="utf-8") as f:
        json.dump({"elevation": "elevated",
                   "drives": [{"letter": "C", "type": "fixed", "label": "系统", "fs": "NTFS",
                               "capacity": 64 * GIB}], **extra}, f, ensure_ascii=False)


def install_net(root):
    """The stand-in `net` that records its calls; returns the file of the calls."""
    net = host_path(root, "C:\\Windows\\System32\\net.exe")
    os.makedirs(os.path.dirname(net), exist_ok=True)
    with open(net, "w") as f:
        f.write(NET_SCRIPT)
    os.chmod(net, 0o755)
    return net + ".runs"


def lines_of(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().split("\n")[:-1]


def files_below(folder):
    found = {}
    for where, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(where, name)
            found[path] = os.path.getsize(path)
    return found


def absent(program, selector, text=None, title=None):
    answer = program.query(selector, text, title)
    return answer["settled"] and not answer["found"]


class ResultRoad:
    """The steps shared by the tests: a scan from the home view, the result view's rows."""

    def __init__(self, test, program):
        self.t = test
        self.p = program
        self.geometry = program.window()

    def scan(self):
        # The pointer left over the start button by an earlier test would paint it hovered.
        xsession.run("xdotool", "mousemove", "0", "0")
        self.p.start_button(self.geometry)
        start = wait_for("the start button", lambda: shown(self.p, ".idle-actions .btn-primary", "开始扫描",
                                                           view="IDLE"))
        self.p.click(self.geometry, start[0])
        wait_for("the result view", lambda: shown(self.p, ".result-title", "扫描完成，发现以下可清理项目",
                                                  view="RESULT"), lambda: self.p.session_log()[-2000:])

    def count(self):
        found = shown(self.p, ".result-selected-count")
        return found[0]["text"] if found else None

    def select_none(self):
        for _ in range(2):
            if self.count() == "已选 0 项":
                break
            self.click(".result-select-all .check-box")
            wait_for("the select-all box to act", lambda: self.count() == "已选 0 项" or
                     (shown(self.p, ".result-select-all .check-box") or [{}])[0].get("checked"))
        wait_for("nothing selected", lambda: self.count() == "已选 0 项")

    def click(self, selector, text=None, title=None):
        element = wait_for(selector, lambda: shown(self.p, selector, text, title))[0]
        self.p.click(self.geometry, element)
        return element

    def open_row(self, name):
        """Opens the category row named `name`; returns its element."""
        row = self.click(".list-item-row", text=name)
        wait_for(f"the items of {name}", lambda: shown(self.p, ".list-item-entry"))
        return row

    def open_row_holding(self, path):
        rows = wait_for("the category rows", lambda: shown(self.p, ".list-item-row"))
        for i in range(len(rows)):
            self.p.click(self.geometry, wait_for("the rows", lambda: shown(self.p, ".list-item-row"))[i])
            entries = wait_for("the row's items", lambda: shown(self.p, ".list-item-entry"))
            if any(e["title"] == path for e in entries):
                return
            self.p.click(self.geometry, wait_for("the rows", lambda: shown(self.p, ".list-item-row"))[i])
            wait_for("the row to close", lambda: not shown(self.p, ".list-item-entry"))
        self.t.fail("no category row holds " + path)

    def choose_only(self, *paths):
        self.select_none()
        for n, path in enumerate(paths, 1):
            # Later paths are looked for in the row already open (the system locations share one).
            if not shown(self.p, ".list-item-entry .check-box", title=path):
                self.open_row_holding(path)
            self.click(".list-item-entry .check-box", title=path)
            wait_for(f"{n} selected", lambda: self.count() == f"已选 {n} 项")
        clean = wait_for("the clean button", lambda: shown(self.p, ".result-clean"))[0]
        self.t.assertEqual(clean["text"], f"清理所选内容 ({len(paths)})")
        return clean


class ResultEndToEnd(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="velmora-result-e2e.")
        self.machine = os.path.join(self.scratch, "machine")
        os.makedirs(self.machine)
        machine_json(self.machine)
        self.passed = False
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()
        if self.passed:
            shutil.rmtree(self.scratch, ignore_errors=True)
        else:
            print(f"kept for inspection: {self.scratch}", file=sys.stderr)

    def test_information_items_a_finding_before_the_answer_and_the_way_home(self):
        m = self.machine
        for i in range(3):
            put(m, f"C:\\Windows\\Temp\\setup{i}.tmp", 40 * KIB, days=10)
        # The page file: a sparse 2 GiB file; the scanner reads its size only.
        with open(host_path(m, PAGEFILE), "wb") as f:
            f.truncate(2 * GIB)
        # A component-store analysis of today: the scan sends its finding at once, before it answers.
        velmora = host_path(m, LOCAL + "\\Velmora")
        os.makedirs(velmora, exist_ok=True)
        with open(os.path.join(velmora, "dism_cache.json"), "w") as f:
            json.dump({"reclaimable_bytes": 1536 * MIB, "analyzed_at_epoch_secs": int(time.time()) - 60}, f)
        self.program = p = Program(options.program, m, self.scratch, probe=True)
        road = ResultRoad(self, p)
        road.scan()
        log = p.session_log()
        self.assertIn("DISM 分析命中 7 天缓存", log)

        # The deep-system row: the badge, the WinSxS line with a box, the page file without.
        road.open_row("深度系统清理")
        wait_for("the badge", lambda: shown(p, ".list-item-deep", text="深度"))
        wait_for("the WinSxS line", lambda: shown(p, ".list-item-entry .check-box", title=WINSXS))
        wait_for("the page file line", lambda: shown(p, ".list-item-entry .check-box-none", title=PAGEFILE))
        self.assertTrue(absent(p, ".list-item-entry .check-box", title=PAGEFILE))

        # "全选" takes everything that can be cleaned; the page file counts nowhere.
        road.select_none()
        road.click(".result-select-all .check-box")
        wait_for("everything selected", lambda: (shown(p, ".result-select-all .check-box") or [{}])[0].get("checked"))
        boxes = wait_for("the item boxes", lambda: shown(p, ".list-item-entry .check-box"))
        self.assertTrue(all(b["checked"] for b in boxes))
        deep_row = wait_for("the row", lambda: shown(p, ".list-item-row", text="深度系统清理"))[0]["text"]
        self.assertIn(f"({len(boxes)}/{len(boxes)})", deep_row)
        chosen = int(road.count().split()[1])
        self.assertEqual(wait_for("the clean button", lambda: shown(p, ".result-clean"))[0]["text"],
                         f"清理所选内容 ({chosen})")
        # WinSxS 1.5 GiB and the Windows temp files; with the page file it would be 3.5 GB.
        wait_for("the estimate without the page file",
                 lambda: (shown(p, ".result-estimate-size") or [{}])[0].get("text") == "1.5 GB")
        p.shot("result-information-items.png")

        # A clean that cannot load its rules fails on every try; "返回首页" leads out.
        road.click(".list-item-row", text="深度系统清理")  # closes the row
        wait_for("the row to close", lambda: not shown(p, ".list-item-entry"))
        clean = road.choose_only("C:\\Windows\\Temp")
        before = files_below(m)
        rules = host_path(m, LOCAL + "\\Velmora\\rules")
        shutil.rmtree(rules, ignore_errors=True)
        os.makedirs(os.path.dirname(rules), exist_ok=True)
        with open(rules, "w") as f:  # a file where the rules folder must be
            f.write("in the way\n")
        p.click(road.geometry, clean)
        wait_for("the failure view", lambda: shown(p, ".cleaning-title", "清理未能完成", view="CLEANING"),
                 lambda: p.session_log()[-2000:])
        buttons = wait_for("its buttons", lambda: shown(p, ".cleaning-actions button"))
        self.assertEqual([b["text"] for b in buttons], ["返回首页", "重试"])
        p.shot("clean-failed.png")
        road.click(".cleaning-retry")
        wait_for("the second failure", lambda: p.session_log().count("[execute_clean] 被调用") == 2 and
                 shown(p, ".cleaning-title", "清理未能完成"))
        road.click(".cleaning-home", text="返回首页")
        wait_for("the home view", lambda: shown(p, ".idle-actions .btn-primary", "开始扫描", view="IDLE"))
        p.alive()
        after = files_below(m)
        own = host_path(m, LOCAL + "\\Velmora") + os.sep
        lock = os.path.join(m, "clean.lock")  # the machine's clean lock
        self.assertEqual({k: v for k, v in before.items() if not k.startswith(own) and k != lock},
                         {k: v for k, v in after.items() if not k.startswith(own) and k != lock})
        self.passed = True

    def test_closing_the_window_during_a_clean_lets_it_finish(self):
        m = self.machine
        for i in range(4):
            put(m, f"{UPDATE_DOWNLOAD}\\{i:02x}\\pkg{i}.cab", 64 * KIB, days=5)
        put(m, "C:\\Windows\\Temp\\keep.tmp", 8 * KIB, days=10)
        runs = install_net(m)
        release = os.path.join(self.scratch, "release-clean")
        self.program = p = Program(options.program, m, self.scratch, probe=True, VELMORA_E2E_HOLD_CLEAN=release)
        road = ResultRoad(self, p)
        road.scan()
        clean = road.choose_only(UPDATE_DOWNLOAD)
        p.click(road.geometry, clean)
        wait_for("the clean to be held", lambda: os.path.exists(release + ".held"), lambda: p.session_log()[-2000:])

        # Close from the title bar: the window goes at once, the process stays.
        road.click(".title-bar-close")
        wait_for("the window to go", lambda: not [w for w in xsession.find_windows() if xsession.viewable(w)])
        logs = p.logs
        wait_for("the wait in the session log", lambda: "窗口已关闭，清理仍在进行，等待其完成后退出" in p.session_log())
        time.sleep(1)
        self.assertIsNone(p.proc.poll(), p.output())
        self.assertEqual(glob.glob(os.path.join(logs, "clean_*.json")), [])
        self.assertFalse(os.path.exists(runs))

        # Let the clean go on: it runs to its end, then the process ends on its own.
        open(release, "w").close()
        deadline = time.monotonic() + 120
        while p.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(p.proc.poll(), 0, p.output())
        text = p.session_log()
        self.assertIn("清理已结束，程序退出", text)
        self.assertNotIn("清理仍在进行，已等待 10 分钟，程序退出", text)
        self.assertEqual(len(glob.glob(os.path.join(logs, "clean_*.json"))), 1, os.listdir(logs))
        db = sqlite3.connect(host_path(m, LOCAL + "\\Velmora\\history.db"))
        try:
            rows = db.execute("SELECT freed_bytes, items_count FROM clean_history").fetchall()
        finally:
            db.close()
        self.assertEqual(len(rows), 1)
        self.assertGreater(rows[0][0], 0)
        self.assertEqual(lines_of(runs), [f"stop {s}" for s in SERVICES] + [f"start {s}" for s in SERVICES])
        self.assertEqual(files_below(host_path(m, UPDATE_DOWNLOAD)), {})
        self.assertTrue(os.path.exists(host_path(m, "C:\\Windows\\Temp\\keep.tmp")))
        self.passed = True


    def test_a_step_past_its_bound_is_given_up_and_what_finished_is_recorded(self):
        """The window closed while a step hangs (a file whose deletion never returns, inside the
        Windows Update step with its services stopped): the program waits for the step's bound
        (shortened here), then records the target that finished, starts the services again and
        exits."""
        m = self.machine
        put(m, "C:\\Windows\\Temp\\old.tmp", 32 * KIB, days=10)
        put(m, f"{UPDATE_DOWNLOAD}\\a\\pkg.cab", 64 * KIB, days=5)
        put(m, f"{UPDATE_DOWNLOAD}\\b\\stuck.cab", 64 * KIB, days=5)
        machine_json(m, slow_deletes={f"{UPDATE_DOWNLOAD}\\b\\stuck.cab": 600000})
        runs = install_net(m)
        # A step of file work may take 3 s, a tool its 5 s time-out plus 1 s.
        self.program = p = Program(options.program, m, self.scratch, probe=True, VELMORA_E2E_CLEAN_LIMITS="3000:1000:5")
        road = ResultRoad(self, p)
        road.scan()
        clean = road.choose_only("C:\\Windows\\Temp", UPDATE_DOWNLOAD)
        p.click(road.geometry, clean)
        stopped = [f"stop {s}" for s in SERVICES]
        wait_for("the services stopped", lambda: lines_of(runs) == stopped, lambda: p.session_log()[-2000:])
        logs = p.logs
        road.click(".title-bar-close")
        wait_for("the window to go", lambda: not [w for w in xsession.find_windows() if xsession.viewable(w)])
        deadline = time.monotonic() + 60
        while p.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(p.proc.poll(), 0, p.output())
        text = p.session_log()
        self.assertIn("窗口已关闭，清理仍在进行，等待其完成后退出", text)
        self.assertIn("清理未在限定时间内结束，已记录已完成的项目并退出", text)
        self.assertNotIn("清理已结束，程序退出", text)
        self.assertEqual(lines_of(runs), stopped + [f"start {s}" for s in SERVICES])

        # One clean log and one history row, of the target that finished.
        (log_path,) = glob.glob(os.path.join(logs, "clean_*.json"))
        with open(log_path, encoding="utf-8") as f:
            log = json.load(f)
        self.assertEqual([(e["path"], e["result"]) for e in log["entries"]], [("C:\\Windows\\Temp", "Success")])
        self.assertEqual((log["total_freed_bytes"], log["items_count"]), (32 * KIB, 1))
        db = sqlite3.connect(host_path(m, LOCAL + "\\Velmora\\history.db"))
        try:
            rows = db.execute("SELECT freed_bytes, items_count FROM clean_history").fetchall()
        finally:
            db.close()
        self.assertEqual(rows, [(32 * KIB, 1)])
        self.assertFalse(os.path.exists(host_path(m, "C:\\Windows\\Temp\\old.tmp")))
        self.passed = True


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options, rest = parser.parse_known_args()
    xsession.run_tests_on_virtual_screen(rest)


if __name__ == "__main__":
    main()
