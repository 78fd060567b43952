"""What a clean says about what it did not delete, through velmora-harness: a rule's folder gone
by clean time, files the rule's own filter keeps, files left in a cleaned folder (named by reason
in the report and the clean log), the reason a folder from which nothing went takes, restart
registration, and a duplicate that goes only while its kept copy stays."""
import glob
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from clean_test import BUILTIN_RULES, Machine  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402

DAY = 86400
MIB = 1024 * 1024
RULES = {  # id: (folder below the rules' root, minimum age in days)
    "reasons_cache": ("cache", 0),
    "reasons_gone": ("gone", 0),
    "reasons_young": ("young", 7),
    "reasons_mixed": ("mixed", 0),
    "reasons_readonly": ("readonly", 0),
    "reasons_busy": ("busy", 0),
}
DUPLICATE_KEPT_WARNING = "重复文件的保留副本不存在或也在清理之列，未删除: "


class CleanReasons(unittest.TestCase):
    def setUp(self):
        self.machine = Machine()
        self.env = self.machine.env
        if not windows_lane():
            self.machine_json({"elevation": "elevated"})

    def tearDown(self):
        harness_support.end_wine_prefix(self.machine.dir)
        self.machine.close()

    def machine_json(self, doc):
        self.machine.write_machine(doc)

    def calls(self, calls):
        h = Harness("--test-commands", "--log", env=self.env)
        answers = []
        for i, (cmd, args) in enumerate(calls):
            h.send(i, cmd, args)
            answers.append(h.answer(i)[0])
        self.assertEqual(h.close()[1], 0)
        return answers

    def places(self):
        (scan,) = self.calls([("start_scan", {"config": {"category_filter": ["downloads"]}})])
        p = {i["rule_id"]: i["path"] for i in scan["ok"]["categories"][0]["items"]}
        temp = p["user-temp"]
        at = temp.lower().index("\\users\\") + len("\\users\\")
        self.profile = temp[:at] + temp[at:].split("\\")[0]
        self.local = p["thumbnail-cache"][: -len("\\Microsoft\\Windows\\Explorer")]
        self.windows = p["windows-temp"][: -len("\\Temp")]
        # Rules of the user's own act only inside the user's profile.
        self.root = self.profile + "\\reasons"
        return p

    def write_rules(self):
        path = self.machine.host(self.local + "\\Velmora\\rules\\rules_v1.0.0.yaml")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(BUILTIN_RULES, encoding="utf-8") as f:
            text = f.read().rstrip("\n") + "\n\n"
        for rid, (folder, days) in RULES.items():
            where = (self.root + "\\" + folder).replace("\\", "\\\\")
            text += (f'  - id: {rid}\n    name: "r"\n    category: app_cache\n    paths:\n      - "{where}"\n'
                     f'    min_age_days: {days}\n    risk_level: safe\n    description: "r"\n')
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def hold(self, path):
        """Keeps the file from being deleted: a call for the harness, or machine.json's in_use."""
        if windows_lane():
            return [("harness_hold_file", {"path": path})]
        self.machine_json({"elevation": "elevated", "in_use": [path]})
        return []

    def read_only(self, path):
        os.chmod(self.machine.host(path), 0o444)

    def session_log(self):
        text = ""
        for name in sorted(glob.glob(self.machine.host(self.local + "\\Velmora\\logs") + "/session_*")):
            with open(name, encoding="utf-8") as f:
                text += f.read()
        return text

    def clean_log(self):
        (name,) = glob.glob(self.machine.host(self.local + "\\Velmora\\logs") + "/clean_*.json")
        with open(name, encoding="utf-8") as f:
            return json.load(f)

    def test_reasons_of_rule_targets_and_the_files_they_leave(self):
        self.places()
        self.write_rules()
        m = self.machine
        r = self.root
        m.put(r + "\\cache\\a.tmp", 10)
        m.put(r + "\\young\\fresh.log", 20, age=DAY)
        m.put(r + "\\mixed\\a.tmp", 30)
        m.put(r + "\\mixed\\ro.tmp", 5)
        m.put(r + "\\readonly\\ro.tmp", 6)
        m.put(r + "\\busy\\locked.tmp", 7)
        m.put(r + "\\busy\\ro.tmp", 8)
        for path in (r + "\\mixed\\ro.tmp", r + "\\readonly\\ro.tmp", r + "\\busy\\ro.tmp"):
            self.read_only(path)
        # Windows.old holds a read-only file whose second name lies outside it: its bits may not
        # be cleared from here, so the file stays, read-only, not in use.
        old = m.put("C:\\Windows.old\\shared.dat", 9)
        os.makedirs(m.host("C:\\elsewhere"), exist_ok=True)
        os.link(old, m.host("C:\\elsewhere\\shared.dat"))
        self.read_only("C:\\Windows.old\\shared.dat")

        rows = [  # target, rule, result, reason
            (r + "\\cache", "reasons_cache", "success", None),
            (r + "\\cache", "reasons_cache", "not_found", "already_deleted"),  # the first took it
            (r + "\\gone", "reasons_gone", "not_found", "already_deleted"),  # gone since the scan
            (r + "\\young", "reasons_young", "success", None),  # nothing old enough: kept, no skip
            (r + "\\mixed", "reasons_mixed", "success", None),
            (r + "\\readonly", "reasons_readonly", "skipped", "permission_denied"),
            (r + "\\busy", "reasons_busy", "skipped", "file_in_use"),
            ("C:\\Windows.old", "windows-old", "skipped", "permission_denied"),
        ]
        targets = [[path, 1, "app_cache", rule] for path, rule, _, _ in rows]
        answers = self.calls(self.hold(r + "\\busy\\locked.tmp") + [("execute_clean", {"targets": targets})])
        report = answers[-1]["ok"]
        self.assertEqual(report["freed_bytes"], 40)
        self.assertEqual(report["restart_bytes"], 0)
        skipped = {(e["path"], e["rule_id"]): e for e in report["skipped"]}
        log_entries = self.clean_log()["entries"]
        for i, (path, rule, result, reason) in enumerate(rows):
            self.assertEqual((log_entries[i]["path"], log_entries[i]["result"].lower()),
                             (path, result.replace("_", "")), rule)
            if result == "skipped":
                self.assertEqual(skipped[(path, rule)]["skip_reason"], reason, rule)
        self.assertEqual(len(skipped), 3)
        self.assertTrue(os.path.exists(m.host(r + "\\young\\fresh.log")))
        self.assertFalse(os.path.exists(m.host(r + "\\mixed\\a.tmp")))

        # The files tried and not deleted, by reason: in the skipped entries, in the clean log
        # (succeeded entries too) and counted in the report.
        busy = skipped[(r + "\\busy", "reasons_busy")]["failed_files"]
        self.assertEqual(sorted(busy.items()), [
            ("file_in_use", {"count": 1, "paths": [r + "\\busy\\locked.tmp"]}),
            ("permission_denied", {"count": 1, "paths": [r + "\\busy\\ro.tmp"]}),
        ])
        self.assertEqual(log_entries[4]["failed_files"], {"PermissionDenied": {"count": 1, "paths": [r + "\\mixed\\ro.tmp"]}})
        self.assertEqual(log_entries[5]["failed_files"], {"PermissionDenied": {"count": 1, "paths": [r + "\\readonly\\ro.tmp"]}})
        self.assertNotIn("failed_files", log_entries[3])
        self.assertEqual(report["failed_file_counts"], {"file_in_use": 1, "permission_denied": 4})
        self.assertTrue(os.path.exists(m.host("C:\\elsewhere\\shared.dat")))

    def test_restart_registration_and_its_failure(self):
        p = self.places()
        m = self.machine
        prefetch = p["prefetch"]
        busy = prefetch + "\\busy.pf"
        m.put(prefetch + "\\a.pf", 10)
        m.put(busy, 25)
        calls = self.hold(busy) + [("execute_clean", {"targets": [[prefetch, 35, "system_cleanup", "prefetch"]]}),
                                   ("harness_pending_restart_deletes", {})]
        answers = self.calls(calls)
        report, pending = answers[-2]["ok"], answers[-1]["ok"]
        if windows_lane():
            # Under Wine every file is the prefix user's own, which the restart never deletes: the
            # file stays, and is named.
            self.assertEqual((report["freed_bytes"], report["restart_bytes"]), (10, 0))
            self.assertEqual(report["failed_file_counts"], {"file_in_use": 1})
            self.assertNotIn("\\??\\" + busy, pending)
            return
        self.assertEqual((report["freed_bytes"], report["restart_bytes"]), (35, 25))
        self.assertEqual(report["failed_file_counts"], {})
        self.assertIn("\\??\\" + busy, pending)
        # Not elevated: Windows refuses the registration; the file is named, and the log says why.
        self.machine_json({"elevation": "not_elevated", "in_use": [busy]})
        (answer,) = self.calls([("execute_clean", {"targets": [[prefetch, 25, "system_cleanup", "prefetch"]]})])
        report = answer["ok"]
        self.assertEqual([(e["result"], e["skip_reason"]) for e in report["skipped"]], [("skipped", "file_in_use")])
        self.assertEqual(report["skipped"][0]["failed_files"], {"file_in_use": {"count": 1, "paths": [busy]}})
        self.assertEqual(report["restart_bytes"], 0)
        self.assertRegex(self.session_log(), r"WARN .*登记重启删除失败 path=%s error=\S" % busy.replace("\\", "\\\\"))

    def test_a_duplicate_goes_only_while_its_kept_copy_stays(self):
        self.places()
        m = self.machine
        pf = self.profile
        data = os.urandom(2 * MIB)
        rows = [  # duplicate, kept copy as sent, what is on the disk, result
            ("Videos\\a\\one.mp4", "Videos\\one.mp4", "same", "success"),
            ("Videos\\b\\two.mp4", "Videos\\two.mp4", "also a target", "skipped"),
            ("Videos\\c\\three.mp4", "Videos\\three.mp4", "missing", "skipped"),
            ("Videos\\d\\four.mp4", "Videos\\four.mp4", "other size", "skipped"),
            ("Videos\\e\\five.mp4", None, "same", "skipped"),
            ("Videos\\f\\six.mp4", "Videos\\inside\\six.mp4", "inside a target", "skipped"),
        ]
        targets = []
        for dup, kept, state, _ in rows:
            m.put(pf + "\\" + dup, 0)
            with open(m.host(pf + "\\" + dup), "wb") as f:
                f.write(data)
            if kept and state != "missing":
                with open(m.put(pf + "\\" + kept, 0), "wb") as f:
                    f.write(data if state != "other size" else data[:-1])
            target = {"path": pf + "\\" + dup, "sizeBytes": len(data), "category": "duplicate_files",
                      "ruleId": "duplicate-file"}
            if kept:
                target["keptPath"] = pf + "\\" + kept
            targets.append(target)
        targets.append({"path": pf + "\\Videos\\two.mp4", "sizeBytes": len(data), "category": "duplicate_files",
                        "ruleId": "duplicate-file", "keptPath": pf + "\\Videos\\b\\two.mp4"})
        targets.append({"path": pf + "\\Videos\\inside", "sizeBytes": 0, "category": "large_files",
                        "ruleId": "empty-directory"})
        (answer,) = self.calls([("execute_clean", {"targets": targets})])
        report = answer["ok"]
        results = {e["path"]: (e["result"], e["skip_reason"]) for e in report["skipped"]}
        for dup, kept, state, result in rows:
            path = pf + "\\" + dup
            if result == "success":
                self.assertNotIn(path, results, state)
                self.assertFalse(os.path.exists(m.host(path)), state)
            else:
                self.assertEqual(results[path], ("skipped", "system_protected"), state)
                self.assertTrue(os.path.exists(m.host(path)), state)
            if kept and state != "missing":
                self.assertTrue(os.path.exists(m.host(pf + "\\" + kept)), state)
        # Two copies naming each other: neither goes.
        self.assertEqual(results[pf + "\\Videos\\two.mp4"], ("skipped", "system_protected"))
        log = self.session_log()
        for dup, _, _, result in rows:
            if result == "skipped":
                self.assertIn(DUPLICATE_KEPT_WARNING + pf + "\\" + dup, log)


class DuplicateOfAnOfferedFile(unittest.TestCase):
    """A scan never offers both copies: a duplicate whose kept copy another category offers (an old
    download) is left out. The posix stand-in only: the scan reads the simulated profile."""

    def test_the_scan_leaves_out_a_duplicate_of_an_offered_download(self):
        if windows_lane():
            self.skipTest("the profile of the scan is the simulated machine's")
        from file_scanners_test import PROFILE, Machine as ScanMachine  # noqa: E402
        m = ScanMachine()
        self.addCleanup(m.close)
        wedding = os.urandom(3 * MIB)
        m.put(PROFILE + "\\Downloads\\婚礼.mp4", wedding, age=120 * DAY)
        m.put(PROFILE + "\\Videos\\家庭\\婚礼视频\\婚礼.mp4", wedding)
        # The same pair with a download too young to be offered: the duplicate is listed.
        clip = os.urandom(2 * MIB)
        m.put(PROFILE + "\\Downloads\\新.mp4", clip, age=2 * DAY)
        m.put(PROFILE + "\\Videos\\剪辑\\新.mp4", clip)
        h = Harness("--log", env=m.env)
        h.send(1, "start_scan", {})
        answer, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        cats = {c["id"]: c for c in answer["ok"]["categories"]}
        log = ""
        for name in glob.glob(m.host(PROFILE + "\\AppData\\Local\\Velmora\\logs") + "/session_*"):
            with open(name, encoding="utf-8") as f:
                log += f.read()
        self.assertIn("扫描项不符合清理条件，未列出 path=%s rule_id=duplicate-file reason=保留副本也在可清理项中: %s"
                      % (PROFILE + "\\Videos\\家庭\\婚礼视频\\婚礼.mp4", PROFILE + "\\Downloads\\婚礼.mp4"), log)
        self.assertEqual([i["path"] for i in cats["downloads"]["items"]], [PROFILE + "\\Downloads\\婚礼.mp4"])
        self.assertEqual([(i["path"], i["kept_path"]) for i in cats["duplicate_files"]["items"]],
                         [(PROFILE + "\\Videos\\剪辑\\新.mp4", PROFILE + "\\Downloads\\新.mp4")])
        self.assertEqual(cats["duplicate_files"]["total_bytes"], 2 * MIB)
        self.assertEqual(answer["ok"]["total_bytes"], sum(c["total_bytes"] for c in answer["ok"]["categories"]))


if __name__ == "__main__":
    harness_support.main()
