"""One clean at a time on the machine, through two velmora-harness processes: while one process
cleans, the other's execute_clean, run_system_cleanup and cleanup_orphan_profile are refused and
touch nothing; once it has ended (or its process died holding the lock, Linux lane) the other
cleans. A second program may still scan."""
import glob
import os
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from clean_test import Machine  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402

OTHER = "另一个 Velmora 正在清理，请稍后再试"


class OneCleanPerMachine(unittest.TestCase):
    def setUp(self):
        self.machine = Machine()
        self.env = self.machine.env
        if not windows_lane():
            self.machine.write_machine({"elevation": "elevated"})
        self.open = []

    def tearDown(self):
        for h in self.open:
            if h.proc.poll() is None:
                h.proc.kill()
                h.proc.wait()
        harness_support.end_wine_prefix(self.machine.dir)
        self.machine.close()

    def harness(self):
        h = Harness("--test-commands", env=self.env)
        self.open.append(h)
        return h

    def places(self):
        h = self.harness()
        h.send(0, "start_scan", {"config": {"category_filter": ["downloads"]}})
        scan, _ = h.answer(0)
        h.close()
        p = {i["rule_id"]: i["path"] for i in scan["ok"]["categories"][0]["items"]}
        local = p["thumbnail-cache"][: -len("\\Microsoft\\Windows\\Explorer")]
        return p, local

    def history_rows(self, local):
        path = self.machine.host(local + "\\Velmora\\history.db")
        if not os.path.exists(path):
            return []
        db = sqlite3.connect(path)
        try:
            return db.execute("SELECT freed_bytes FROM clean_history").fetchall()
        finally:
            db.close()

    def test_a_second_process_waits_its_turn(self):
        p, local = self.places()
        m = self.machine
        temp = p["windows-temp"]
        m.put(temp + "\\first.tmp", 100)
        profile = "C:\\Users\\gone-user" if not windows_lane() else "C:\\users\\gone-user"
        m.put(profile + "\\NTUSER.DAT", 10)
        clean = ("execute_clean", {"targets": [[temp, 100, "system_cleanup", "windows-temp"]]})

        first = self.harness()
        first.send(1, "harness_hold_clean")
        first.send(2, *clean)
        first.answer(1)  # the first clean holds the machine's lock, before its executor

        second = self.harness()
        calls = [clean, ("run_system_cleanup", {"action": "hiberfil_off"}),
                 ("cleanup_orphan_profile", {"profilePath": profile, "backupRoot": "C:\\VelmoraBackup"}),
                 ("start_scan", {"config": {"category_filter": ["downloads"]}})]
        answers = []
        for i, (cmd, args) in enumerate(calls, start=10):
            second.send(i, cmd, args)
            answers.append(second.answer(i)[0])
        self.assertEqual([a.get("err") for a in answers[:3]], [OTHER] * 3)
        self.assertIn("ok", answers[3])  # no instance lock: the second program scans
        self.assertTrue(os.path.exists(m.host(temp + "\\first.tmp")))
        self.assertTrue(os.path.exists(m.host(profile + "\\NTUSER.DAT")))
        self.assertFalse(os.path.exists(m.host("C:\\VelmoraBackup")))

        first.send(3, "harness_release_clean")
        report, _ = first.answer(2)
        self.assertEqual(report["ok"]["freed_bytes"], 100)
        self.assertEqual(first.close()[1], 0)

        # The lock went with the first clean: the second program's clean runs, and finds nothing.
        m.put(temp + "\\second.tmp", 7)
        second.send(20, *clean)
        after, _ = second.answer(20)
        self.assertEqual(after["ok"]["freed_bytes"], 7)
        self.assertEqual(second.close()[1], 0)
        logs = glob.glob(m.host(local + "\\Velmora\\logs") + "/clean_*.json")
        self.assertEqual(len(logs), 2)
        self.assertEqual(sorted(self.history_rows(local)), [(7,), (100,)])

    def test_a_process_that_dies_holding_the_lock_leaves_it_free(self):
        if windows_lane():
            self.skipTest("ending the harness's emulator does not end the Windows process itself")
        p, _ = self.places()
        temp = p["windows-temp"]
        self.machine.put(temp + "\\a.tmp", 5)
        clean = ("execute_clean", {"targets": [[temp, 5, "system_cleanup", "windows-temp"]]})
        first = self.harness()
        first.send(1, "harness_hold_clean")
        first.send(2, *clean)
        first.answer(1)
        first.proc.kill()
        first.proc.wait()
        second = self.harness()
        second.send(3, *clean)
        answer, _ = second.answer(3)
        self.assertEqual(answer["ok"]["freed_bytes"], 5)
        self.assertEqual(second.close()[1], 0)


if __name__ == "__main__":
    harness_support.main()
