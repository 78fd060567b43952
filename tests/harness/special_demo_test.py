"""On the demo machine (Linux lane): the orphaned profile is listed with its size and its clean
backs it up and removes it, the snapshot pile is found, and cleaning the scan's special findings
frees their bytes with one clean-log entry each."""
import glob
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness  # noqa: E402

SPECIAL = {"recycle-bin", "hibernation-file", "system-event-logs", "thumbnail-cache", "windows-old",
           "windows-upgrade-temp", "memory-dump", "minidump", "windows-update-download", "delivery-optimization",
           "vss-delete-old"}
PROFILE = harness_support.DEMO_PROFILE


class SpecialOnTheDemoMachine(harness_support.DemoMachineCase):
    demo_prefix = "velmora-demo-special-"

    def call(self, cmd, args=None):
        h = Harness(env=self.env)
        h.send(1, cmd, args or {})
        answer, before = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        self.assertIn("ok", answer, answer)
        return answer["ok"], before

    def test_profiles_snapshots_and_special_findings(self):
        profiles, _ = self.call("scan_user_profiles")
        states = {p["path"]: p["state"] for p in profiles}
        self.assertEqual(states["C:\\Users\\olduser"], "OrphanDir")
        self.assertEqual(states["C:\\Users\\zhangsan"], "Active")
        self.assertNotIn(PROFILE, states)

        piles, _ = self.call("detect_snapshot_dirs", {"minTotalMb": 1})
        pile = [p for p in piles if p["dir"].endswith("\\ScreenRecorder\\snapshots")]
        self.assertEqual(len(pile), 1, piles)
        self.assertEqual(pile[0]["file_count"], 60)

        scan, _ = self.call("start_scan", {"config": {}})
        items = [i for c in scan["categories"] for i in c["items"]
                 if i["rule_id"] in SPECIAL and i["size_bytes"] > 0]
        found = {i["rule_id"] for i in items}
        self.assertTrue({"recycle-bin", "hibernation-file", "system-event-logs", "thumbnail-cache", "windows-old",
                         "windows-upgrade-temp", "memory-dump", "minidump"} <= found, found)
        targets = [{"path": i["path"], "sizeBytes": i["size_bytes"], "category": c, "ruleId": i["rule_id"]}
                   for c, i in [(next(cat["id"] for cat in scan["categories"] if i in cat["items"]), i)
                                for i in items]]
        report, _ = self.call("execute_clean", {"targets": targets})
        self.assertEqual(report["skipped"], [])
        self.assertEqual(report["items_count"], len(targets))
        self.assertGreater(report["freed_bytes"], 3000 * 1024 * 1024)  # the hibernation file among them
        self.assertGreater(report["actual_freed_bytes"], 3000 * 1024 * 1024)
        logs = glob.glob(os.path.join(self.root, "C", "Users", "demo", "AppData", "Local", "Velmora", "logs", "clean_*"))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], encoding="utf-8") as f:
            self.assertEqual(len(json.load(f)["entries"]), len(targets))
        self.assertFalse(os.path.exists(os.path.join(self.root, "C", "hiberfil.sys")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "C", "Windows.old")))

    def test_orphan_profile_measured_backed_up_and_removed(self):
        old = os.path.join(self.root, "C", "Users", "olduser")
        files = {}
        for folder, _, names in os.walk(old):
            for name in names:
                path = os.path.join(folder, name)
                files[os.path.relpath(path, old)] = os.path.getsize(path)
        profiles, _ = self.call("scan_user_profiles")
        orphan = [p for p in profiles if p["path"] == "C:\\Users\\olduser"]
        self.assertEqual(orphan, [{"path": "C:\\Users\\olduser", "state": "OrphanDir", "sid": None,
                                   "size_bytes": sum(files.values())}])
        self.assertTrue(all(p["size_bytes"] is None for p in profiles if p["state"] != "OrphanDir"), profiles)

        target = {"path": "C:\\Users\\olduser", "sizeBytes": orphan[0]["size_bytes"],
                  "category": "orphan_profiles", "ruleId": "orphan-profile"}
        report, _ = self.call("execute_clean", {"targets": [target]})
        self.assertEqual(report["skipped"], [])
        self.assertFalse(os.path.exists(old))
        backups = glob.glob(os.path.join(self.root, "D", "VelmoraBackup", "olduser-备份-*"))
        self.assertEqual(len(backups), 1, backups)
        kept = {rel: size for rel, size in files.items()
                if not rel.startswith("AppData" + os.sep) and not rel.lower().startswith("ntuser.dat")}
        copied = {}
        for folder, _, names in os.walk(backups[0]):
            for name in names:
                path = os.path.join(folder, name)
                copied[os.path.relpath(path, backups[0])] = os.path.getsize(path)
        self.assertEqual(copied, kept)
        # Freed is what left C:: every file of the profile (AppData and the hive too); the backup
        # went to D:.
        self.assertEqual(report["freed_bytes"], sum(files.values()))


if __name__ == "__main__":
    harness_support.main()
