"""Deletion at the next start through velmora-harness: the registered value read back, and in the
Windows lane a restart of the test's own Wine prefix (wineboot -r) deleting the file."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402


class RestartDeletion(unittest.TestCase):
    def setUp(self):
        self.env = dict(os.environ)
        self.dir = tempfile.mkdtemp(prefix="velmora-restart-")
        if windows_lane():
            harness_support.init_wine_scratch(self.dir)
            self.env["VELMORA_WINE_SCRATCH"] = self.dir
            self.drive_c = os.path.join(self.dir, "prefix", "drive_c")
        else:
            root = os.path.join(self.dir, "machine")
            self.drive_c = os.path.join(root, "C")
            os.makedirs(self.drive_c)
            with open(os.path.join(root, "machine.json"), "w") as f:
                json.dump({"elevation": "elevated"}, f)
            self.env["VELMORA_SIM_ROOT"] = root
        self.victim = os.path.join(self.drive_c, "VelmoraRestart", "in use.tmp")
        os.makedirs(os.path.dirname(self.victim))
        with open(self.victim, "wb") as f:
            f.write(b"x" * 100)

    def tearDown(self):
        if windows_lane():
            # Ended and waited for, so that nothing writes into the prefix once it is removed.
            env = dict(os.environ, WINEPREFIX=os.path.join(self.dir, "prefix"))
            for flag in ("-k", "-w"):
                subprocess.run(["wineserver", flag], env=env, check=False, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=120)
        shutil.rmtree(self.dir, ignore_errors=True)

    def calls(self, calls):
        h = Harness("--test-commands", env=self.env)
        for i, (cmd, args) in enumerate(calls):
            h.send(i, cmd, args)
            answer, _ = h.answer(i)
            calls[i] = answer
        self.assertEqual(h.close()[1], 0)
        return calls

    def test_registers_the_plain_path_and_a_restart_deletes_it(self):
        before, missing, dotted, done, after = self.calls([
            ("harness_pending_restart_deletes", {}),
            ("harness_schedule_delete_on_reboot", {"path": "C:\\VelmoraRestart\\none.tmp"}),
            ("harness_schedule_delete_on_reboot", {"path": "C:\\VelmoraRestart\\..\\VelmoraRestart\\in use.tmp"}),
            ("harness_schedule_delete_on_reboot", {"path": "C:/VelmoraRestart/in use.tmp"}),
            ("harness_pending_restart_deletes", {}),
        ])
        self.assertEqual(missing["err"], "路径不存在，无法登记重启删除: C:\\VelmoraRestart\\none.tmp")
        self.assertEqual(dotted["err"],
                         "路径格式不安全: C:\\VelmoraRestart\\..\\VelmoraRestart\\in use.tmp")
        self.assertIsNone(done["ok"])
        self.assertEqual(after["ok"], before["ok"] + ["\\??\\C:\\VelmoraRestart\\in use.tmp", ""])
        self.assertTrue(os.path.exists(self.victim))

        if windows_lane():
            env = dict(os.environ, WINEPREFIX=os.path.join(self.dir, "prefix"),
                       HOME=os.path.join(self.dir, "home"), WINEDEBUG="-all", WINEARCH="win64")
            env.pop("DISPLAY", None)
            subprocess.run(["wineboot", "-r"], env=env, check=False, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=300)
            self.assertFalse(os.path.exists(self.victim))
            (rest,) = self.calls([("harness_pending_restart_deletes", {})])
            self.assertNotIn("\\??\\C:\\VelmoraRestart\\in use.tmp", rest["ok"])


if __name__ == "__main__":
    harness_support.main()
