"""The whole road on a fresh demo machine (Linux lane): scan, then clean every selectable finding.
Every id a scan reports agrees with its path, system locations are emptied but kept (fresh temp
files stay), nothing outside the chosen targets changes, and report, log and history row agree."""
import glob
import json
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness  # noqa: E402

PROFILE = harness_support.DEMO_PROFILE
INFO_CATEGORIES = {"dir_space", "migrate_suggestion"}
INFO_RULE_IDS = {"pagefile-info", "dir-space-info", "migrate-suggestion"}
RULELESS_LOCATIONS = {"user-temp", "windows-temp", "prefetch", "wer-reports", "inet-cache", "live-kernel-reports",
                      "windows-panther", "windows-esd"}
DAY = 86400


class CleanTheDemoMachine(harness_support.DemoMachineCase):
    demo_prefix = "velmora-demo-clean-"

    def setUp(self):
        super().setUp()
        self.env["VELMORA_API_BASE_URL"] = "http://127.0.0.1:9"

    def host(self, windows_path):
        cur = os.path.join(self.root, windows_path[0].upper())
        for part in [p for p in windows_path[3:].split("\\") if p]:
            match = part
            if os.path.isdir(cur):
                for name in os.listdir(cur):
                    if name.lower() == part.lower():
                        match = name
                        break
            cur = os.path.join(cur, match)
        return cur

    def files(self):
        """Every file on the machine's drives: host path -> (size, modification time)."""
        out = {}
        for letter in ("C", "D"):
            for base, dirs, names in os.walk(os.path.join(self.root, letter)):
                for name in names:
                    path = os.path.join(base, name)
                    st = os.lstat(path)
                    out[path] = (st.st_size, st.st_mtime)
        return out

    def test_scan_then_clean_everything_selectable(self):
        h = Harness(env=self.env)
        h.send(1, "start_scan", {})
        scan, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        targets = []
        for category in scan["ok"]["categories"]:
            if category["id"] in INFO_CATEGORIES:
                continue
            for item in category["items"]:
                # Built as the page builds its targets: information-only items never go out.
                if item["rule_id"] in INFO_RULE_IDS:
                    continue
                targets.append({"path": item["path"], "sizeBytes": item["size_bytes"], "category": category["id"],
                                "ruleId": item["rule_id"]})
        self.assertGreater(len(targets), 19)
        # No temp, profile or shell folder is offered as an empty folder to remove.
        shell = {"desktop", "documents", "downloads", "music", "pictures", "videos", "favorites", "contacts", "links",
                 "saved games", "searches", "3d objects", "onedrive", "appdata", "local", "locallow", "roaming",
                 "temp", "tmp", "libraries"}
        empty = [t["path"] for t in targets if t["ruleId"] == "empty-directory"]
        for path in empty:
            self.assertNotIn(path.split("\\")[-1].lower(), shell, path)
            self.assertNotEqual(path.lower(), PROFILE.lower(), path)
        before = self.files()
        now = time.time()

        h = Harness("--log", env=self.env)
        h.send(2, "execute_clean", {"targets": targets})
        answer, events = h.answer(2)
        self.assertEqual(h.close()[1], 0)
        report = answer["ok"]

        # Every id the scan reported is known and agrees with its path.
        logs_dir = os.path.join(self.host(PROFILE + "\\AppData\\Local"), "Velmora", "logs")
        session = "".join(open(p, encoding="utf-8").read() for p in glob.glob(os.path.join(logs_dir, "session_*")))
        for refusal in ("未知的清理规则，拒绝删除", "清理目标与规则不符，拒绝删除"):
            self.assertNotIn(refusal, session)
        self.assertNotIn("分析类条目不参与清理，已跳过", session)
        # The scan offered only what the clean takes: nothing is refused for protection or
        # disagreement; only files in use may remain.
        self.assertEqual([e for e in report["skipped"] if e["skip_reason"] != "file_in_use"], [])

        # System locations: emptied (fresh temp files aside) but kept.
        after = self.files()
        by_id = {t["ruleId"]: t["path"] for t in targets if t["ruleId"] in RULELESS_LOCATIONS}
        self.assertEqual(set(by_id), RULELESS_LOCATIONS & set(by_id))
        self.assertIn("user-temp", by_id)
        for rule_id, path in by_id.items():
            folder = self.host(path)
            if not os.path.isdir(folder):
                continue
            left = [p for p in after if p.startswith(folder + os.sep)]
            if rule_id == "user-temp":
                fresh = [p for p, (size, mtime) in before.items()
                         if p.startswith(folder + os.sep) and now - mtime < DAY]
                self.assertEqual(sorted(left), sorted(fresh))
            else:
                self.assertEqual(left, [], rule_id)

        # Nothing outside the chosen targets changed (the app's own data aside).
        chosen = [self.host(t["path"]) for t in targets]
        app_data = self.host(PROFILE + "\\AppData\\Local\\Velmora")

        def inside(path, folders):
            return any(path == f or path.startswith(f + os.sep) for f in folders)
        for path, stat in before.items():
            if inside(path, chosen) or inside(path, [app_data]) or "$Recycle.Bin" in path:
                continue
            self.assertEqual(after.get(path), stat, path)

        # Report, clean log and history row agree.
        logs = glob.glob(os.path.join(logs_dir, "clean_*.json"))
        self.assertEqual(len(logs), 1)
        with open(logs[0], encoding="utf-8") as f:
            log = json.load(f)
        self.assertEqual(len(log["entries"]), len(targets))
        self.assertEqual((log["total_freed_bytes"], log["items_count"], log["skipped_count"]),
                         (report["freed_bytes"], report["items_count"], len(report["skipped"])))
        self.assertEqual([e["path"] for e in log["entries"]], [t["path"] for t in targets])
        self.assertEqual(report["items_count"], len([e for e in log["entries"]
                                                     if e["result"] in ("Success", "NotFound")]))
        db = sqlite3.connect(os.path.join(app_data, "history.db"))
        row = db.execute("SELECT freed_bytes, items_count, skipped FROM clean_history").fetchall()
        db.close()
        self.assertEqual(row, [(report["freed_bytes"], report["items_count"], len(report["skipped"]))])
        progress = [e["payload"] for e in events if e.get("event") == "clean_progress"]
        self.assertEqual(progress[-1], {"percent": 100.0, "freed_bytes": report["freed_bytes"], "current_item": "",
                                        "finished": True})
        self.assertGreater(report["freed_bytes"], 0)


if __name__ == "__main__":
    harness_support.main()
