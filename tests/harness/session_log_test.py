"""velmora-harness --log writes the program's session log, and the pending deletions at restart
are readable through the harness's test command."""
import glob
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


class SessionLog(unittest.TestCase):
    def setUp(self):
        self.env = dict(os.environ)
        self.dir = tempfile.mkdtemp(prefix="velmora-log-")
        if windows_lane():
            harness_support.init_wine_scratch(self.dir)
            self.env["VELMORA_WINE_SCRATCH"] = self.dir
            self.local = None  # the prefix's own profile
        else:
            root = os.path.join(self.dir, "machine")
            self.local = os.path.join(root, "C", "Users", "u", "AppData", "Local")
            os.makedirs(self.local)
            os.makedirs(os.path.join(root, "registry"))
            with open(os.path.join(root, "registry", "PendingFileRenameOperations.json"), "w") as f:
                json.dump(["\\??\\C:\\Temp\\a.tmp", ""], f)
            self.env.update({"VELMORA_SIM_ROOT": root, "USERPROFILE": "C:\\Users\\u",
                             "LOCALAPPDATA": "C:\\Users\\u\\AppData\\Local"})

    def tearDown(self):
        if windows_lane():
            # Ended and waited for, so that nothing writes into the prefix once it is removed.
            env = dict(os.environ, WINEPREFIX=os.path.join(self.dir, "prefix"))
            for flag in ("-k", "-w"):
                subprocess.run(["wineserver", flag], env=env, check=False, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=120)
        shutil.rmtree(self.dir, ignore_errors=True)

    def log_files(self):
        if self.local:
            pattern = os.path.join(self.local, "Velmora", "logs", "session_*")
        else:
            pattern = os.path.join(self.dir, "prefix", "drive_c", "users", "*", "AppData", "Local",
                                   "Velmora", "logs", "session_*")
        return glob.glob(pattern)

    def test_log_and_pending_deletions(self):
        h = Harness("--log", "--test-commands", env=self.env)
        h.send(1, "harness_pending_restart_deletes")
        answer, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        if windows_lane():
            self.assertIsInstance(answer["ok"], list)
        else:
            self.assertEqual(answer["ok"], ["\\??\\C:\\Temp\\a.tmp", ""])

        files = self.log_files()
        self.assertEqual(len(files), 1, files)
        with open(files[0], encoding="utf-8") as f:
            text = f.read()
        self.assertIn("日志系统初始化完成", text)
        self.assertRegex(text.splitlines()[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +INFO ")

    def test_without_the_flag_no_log_is_written(self):
        h = Harness(env=self.env)
        self.assertEqual(h.close()[1], 0)
        self.assertEqual(self.log_files(), [])


if __name__ == "__main__":
    harness_support.main()
