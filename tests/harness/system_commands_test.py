"""The drive, disk, version and folder commands through velmora-harness, as the page calls them."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402


class SystemCommands(unittest.TestCase):
    def setUp(self):
        self.env = dict(os.environ)
        self.root = None
        if not windows_lane():
            self.root = tempfile.mkdtemp(prefix="velmora-machine-")
            os.makedirs(os.path.join(self.root, "C", "Temp"))
            with open(os.path.join(self.root, "C", "Temp", "a.log"), "wb") as f:
                f.write(b"x" * 1000)
            with open(os.path.join(self.root, "machine.json"), "w") as f:
                json.dump({"elevation": "elevated",
                           "drives": [{"letter": "C", "label": "系统", "capacity": 1000000}]}, f)
            self.env["VELMORA_SIM_ROOT"] = self.root

    def tearDown(self):
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)

    def call_all(self, calls):
        h = Harness(env=self.env)
        for i, (cmd, args) in enumerate(calls):
            h.send(i, cmd, args)
        answers = {}
        while len(answers) < len(calls):
            line = h.next_line()
            if "ok" in line or "err" in line:
                answers[line["id"]] = line
        self.assertEqual(h.close()[1], 0)
        return [answers[i] for i in range(len(calls))]

    def test_argument_decoding_and_answers(self):
        bad_drive = ("invalid args `drive` for command `get_disk_info`: "
                     "invalid type: integer `3`, expected a string")
        missing_path = ("invalid args `path` for command `open_folder`: "
                        "command open_folder missing required key path")
        bad_flag = ("invalid args `isDirectory` for command `open_folder`: "
                    "invalid type: string \"yes\", expected a boolean")
        answers = self.call_all([
            ("get_disk_info", {}),
            ("get_disk_info", {"drive": None}),
            ("get_disk_info", {"drive": 3}),
            ("open_folder", {"isDirectory": True}),
            ("open_folder", {"path": "C:\\Temp", "isDirectory": "yes"}),
            ("get_app_version", {}),
            ("check_admin_privileges", {}),
            ("get_available_drives", {}),
            ("get_disk_info", {"drive": "B:"}),
        ])
        for a in answers[0:2]:
            self.assertIn("ok", a)
            self.assertEqual(list(a["ok"].keys()), ["total_bytes", "used_bytes", "free_bytes",
                                                    "usage_percent", "drive_letter", "file_system"])
            self.assertEqual(a["ok"]["drive_letter"], "C:")
            self.assertEqual(a["ok"]["file_system"], "NTFS")
        self.assertEqual(answers[2]["err"], bad_drive)
        self.assertEqual(answers[3]["err"], missing_path)
        self.assertEqual(answers[4]["err"], bad_flag)
        self.assertEqual(answers[5]["ok"], "1.1.0")
        self.assertIs(answers[6]["ok"], True)
        letters = [d["letter"] for d in answers[7]["ok"]]
        self.assertIn("C:", letters)
        self.assertEqual(answers[8]["err"], "无法读取磁盘信息，请确认权限")
        if not windows_lane():
            self.assertEqual(answers[0]["ok"]["used_bytes"], 1000)
            self.assertEqual(answers[7]["ok"], [{
                "letter": "C:", "drive_type": "fixed", "volume_label": "系统", "file_system": "NTFS",
                "total_bytes": 1000000, "free_bytes": 999000}])

    def test_open_folder(self):
        if windows_lane():
            self.skipTest("the Windows lane starts explorer.exe in tests/tools' own Wine test")
        # The page's isDirectory is not trusted: what the path is now chooses between opening the
        # folder and showing the item selected.
        answers = self.call_all([
            ("open_folder", {"path": "C:\\Temp"}),
            ("open_folder", {"path": "C:\\Temp\\a.log", "isDirectory": True}),
            ("open_folder", {"path": "C:\\Nowhere", "isDirectory": True}),
            ("open_folder", {"path": "C:\\"}),
        ])
        self.assertEqual([a.get("ok", a.get("err")) for a in answers], [None, None, None, None])
        with open(os.path.join(self.root, "opened.log"), encoding="utf-8") as f:
            lines = sorted(f.read().splitlines())
        self.assertEqual(lines, ["explore\tC:\\", "explore\tC:\\Temp", "select\tC:\\Nowhere",
                                 "select\tC:\\Temp\\a.log"])

if __name__ == "__main__":
    harness_support.main()
