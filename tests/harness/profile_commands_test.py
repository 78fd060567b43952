"""The profile and snapshot-pile commands' answers through velmora-harness: argument checks,
the elevation refusal and the failures the page would show."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402


def answers(calls, env=None):
    h = Harness(env=env)
    for i, (cmd, args) in enumerate(calls, 1):
        h.send(i, cmd, args)
    got = {}
    while len(got) < len(calls):
        line = h.next_line()
        if "id" in line and ("ok" in line or "err" in line):
            got[line["id"]] = line
    h.close()
    return [got[i] for i in range(1, len(calls) + 1)]


class SnapshotCommand(unittest.TestCase):
    def test_argument_checks(self):
        out = answers([("detect_snapshot_dirs", {"minTotalMb": -1}),
                       ("detect_snapshot_dirs", {"minTotalMb": 1e300}),
                       ("detect_snapshot_dirs", {})])
        self.assertEqual(out[0].get("err"), "参数 min_total_mb 必须是非负数字")
        self.assertIsInstance(out[1].get("ok"), list)
        self.assertIn("minTotalMb", out[2].get("err", ""))


class ProfileCommands(unittest.TestCase):
    def setUp(self):
        if windows_lane():
            self.skipTest("the machine's elevation and folders are the simulated machine's")
        self.dir = tempfile.mkdtemp(prefix="velmora-profiles-")
        self.root = os.path.join(self.dir, "machine")
        os.makedirs(os.path.join(self.root, "C", "Users", "old"))
        self.env = dict(os.environ, VELMORA_SIM_ROOT=self.root, USERPROFILE="C:\\Users\\me",
                        LOCALAPPDATA="C:\\Users\\me\\AppData\\Local", SystemDrive="C:")

    def tearDown(self):
        if hasattr(self, "dir"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def elevation(self, value):
        with open(os.path.join(self.root, "machine.json"), "w") as f:
            json.dump({"elevation": value}, f)

    def test_cleanup_refusals(self):
        args = {"profilePath": "C:\\Users\\old", "backupRoot": "C:\\backup"}
        self.elevation("not_elevated")
        self.assertEqual(answers([("cleanup_orphan_profile", args)], self.env)[0].get("err"),
                         "清理档案需要管理员权限，请以管理员身份运行")
        self.elevation("query_fails")
        self.assertTrue(answers([("cleanup_orphan_profile", args)], self.env)[0].get("err", "")
                        .startswith("权限检查失败: "))
        self.elevation("elevated")
        # One after another: one clean at a time, so calls that overlap would refuse each other.
        out = [answers([call], self.env)[0] for call in [
            ("cleanup_orphan_profile", {"profilePath": "Users\\old", "backupRoot": "C:\\backup"}),
            ("cleanup_orphan_profile", args),
            ("cleanup_orphan_profile", {"profilePath": "C:\\Users\\old"})]]
        self.assertEqual(out[0].get("err"), "清理孤立档案失败: 档案路径必须是绝对路径: Users\\old")
        # Without ProfileList every folder would look orphaned: refused.
        self.assertEqual(out[1].get("err"), "清理孤立档案失败: 档案登记信息读取不完整，拒绝清理")
        self.assertIn("backupRoot", out[2].get("err", ""))
        os.makedirs(os.path.join(self.root, "registry"))
        with open(os.path.join(self.root, "registry", "HKLM.reg"), "w", encoding="utf-8") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\"
                    "Windows NT\\CurrentVersion\\ProfileList]\r\n")
        self.assertEqual(answers([("cleanup_orphan_profile", args)], self.env)[0].get("err"),
                         "清理孤立档案失败: 备份根目录不存在: C:\\backup")
        self.assertTrue(os.path.isdir(os.path.join(self.root, "C", "Users", "old")))

    def test_scan_answers(self):
        os.makedirs(os.path.join(self.root, "C", "Users", "old", "Documents"))
        with open(os.path.join(self.root, "C", "Users", "old", "Documents", "a.txt"), "wb") as f:
            f.write(b"a" * 1234)
        os.makedirs(os.path.join(self.root, "C", "Users", "unreadable"))
        with open(os.path.join(self.root, "machine.json"), "w") as f:
            json.dump({"unreadable_entries": ["C:\\Users\\unreadable"]}, f)
        out = answers([("scan_user_profiles", {})], self.env)[0]
        # An entry the listing cannot read is passed over; the orphan comes with its size.
        self.assertEqual(out.get("ok"), [{"path": "C:\\Users\\old", "state": "OrphanDir", "sid": None,
                                          "size_bytes": 1234}])
        shutil.rmtree(os.path.join(self.root, "C", "Users"))
        out = answers([("scan_user_profiles", {})], self.env)[0]
        self.assertEqual(out.get("err"), "扫描用户档案失败: 无法枚举目录: C:\\Users")


if __name__ == "__main__":
    harness_support.main()
