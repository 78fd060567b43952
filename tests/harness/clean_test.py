"""execute_clean through velmora-harness: the report, the progress events, the clean log, the
history row, the refusals before the body, the emergency threshold, the measured space and the
one-clean-at-a-time rule. A loopback server of the test's own stands in for the API."""
import glob
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness, LoopbackApi, windows_lane  # noqa: E402

HOUR = 3600
EMPTY = "清理目标列表为空，请先执行扫描"
BUSY = "已有清理任务正在进行中，请等待完成后重试"
LARGE = 100 * 1024 * 1024 + 700  # above the large-file threshold
BUILTIN_RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rules", "builtin_rules.yaml")
REPORT_KEYS = ["freed_bytes", "items_count", "duration_ms", "skipped", "restore_point", "started_at",
               "finished_at", "restart_bytes", "failed_file_counts", "actual_freed_bytes"]
LOG_KEYS = ["session_id", "started_at", "completed_at", "restore_point", "total_freed_bytes", "duration_ms",
            "items_count", "skipped_count", "entries"]


class Machine(harness_support.FixtureMachine):
    """Linux lane: a simulated machine with the user's app data on D: (so that what the clean
    writes does not change C:'s space), in a folder the user owns. Windows lane: a Wine prefix of
    the test's own."""

    def __init__(self):
        self.env = dict(os.environ)
        self.dir = tempfile.mkdtemp(prefix="velmora-clean-")
        if windows_lane():
            harness_support.init_wine_scratch(self.dir)
            self.env["VELMORA_WINE_SCRATCH"] = self.dir
            self.drives = {"C": os.path.join(self.dir, "prefix", "drive_c")}
        else:
            self.root = os.path.join(self.dir, "machine")
            self.drives = {"C": os.path.join(self.root, "C"), "D": os.path.join(self.root, "D")}
            self.env.update({"VELMORA_SIM_ROOT": self.root, "SystemDrive": "C:", "SystemRoot": "C:\\Windows",
                             "windir": "C:\\Windows", "ProgramData": "C:\\ProgramData",
                             "USERPROFILE": "C:\\Users\\u", "APPDATA": "C:\\Users\\u\\AppData\\Roaming",
                             "TEMP": "C:\\Users\\u\\AppData\\Local\\Temp",
                             "LOCALAPPDATA": "D:\\AppData\\Local"})
            for d in ["C/Windows/Temp", "C/ProgramData", "C/Users/u/AppData/Local/Temp", "D/AppData/Local"]:
                os.makedirs(os.path.join(self.root, d), exist_ok=True)
            self.write_machine({})

    def write_machine(self, doc):
        """machine.json as doc says, the app-data folder on D: owned by the user."""
        owners = dict(doc.get("folder_owners", {}), **{"D:\\AppData\\Local": harness_support.STAND_IN_USER_SID})
        doc = dict(doc, folder_owners=owners)
        with open(os.path.join(self.root, "machine.json"), "w") as f:
            json.dump(doc, f)

    def set_capacity(self, letter, capacity):
        self.write_machine({"drives": [{"letter": "C"}, {"letter": "D"}] if capacity is None else
                            [{"letter": letter, "capacity": capacity}, {"letter": "D"}]})


class CleanThroughHarness(unittest.TestCase):
    def setUp(self):
        self.api = LoopbackApi()
        self.machine = Machine()
        self.env = self.machine.env
        self.env["VELMORA_API_BASE_URL"] = self.api.base

    def tearDown(self):
        self.api.close()
        self.machine.close()

    def locations(self):
        """The system locations as the program sees them, from a scan's item paths."""
        h = Harness(env=self.env)
        h.send(0, "start_scan", {"config": {"category_filter": ["downloads"]}})
        answer, _ = h.answer(0)
        h.close()
        items = answer["ok"]["categories"][0]["items"]
        return {i["rule_id"]: i["path"] for i in items if i["rule_id"] != "windows-upgrade-temp"}

    def local_app_data(self, p):
        return p["thumbnail-cache"][: -len("\\Microsoft\\Windows\\Explorer")]

    def clean(self, targets, *flags):
        h = Harness("--log", *flags, env=self.env)
        h.send(1, "execute_clean", {"targets": targets})
        answer, before = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        return answer, before

    def session_log(self, p):
        pattern = os.path.join(self.machine.host(self.local_app_data(p)), "Velmora", "logs", "session_*")
        text = ""
        for name in sorted(glob.glob(pattern)):
            with open(name, encoding="utf-8") as f:
                text += f.read()
        return text

    def test_report_events_log_and_row(self):
        p = self.locations()
        m = self.machine
        m.put(p["windows-temp"] + "\\a.log", 300)
        m.put(p["windows-temp"] + "\\sub\\b.log", 200)
        m.put(p["user-temp"] + "\\old.tmp", 1000, age=25 * HOUR)
        fresh = m.put(p["user-temp"] + "\\fresh.tmp", 500, age=23 * HOUR)
        big = m.put("C:\\data\\big.bin", LARGE, sparse=True)
        keep = m.put("C:\\data\\keep\\k.txt", 9)
        targets = [
            {"path": p["windows-temp"], "sizeBytes": 500, "category": "system_cleanup", "ruleId": "windows-temp"},
            {"path": p["user-temp"], "sizeBytes": 1000, "category": "system_cleanup", "ruleId": "user-temp"},
            ["C:\\data\\big.bin", LARGE, "large_files", "large-file"],
            ["C:\\data\\gone.bin", 5, "large_files", "large-file"],
            ["C:\\data\\keep", 9, "dir_space", "dir-space-info"],
            ["C:\\data\\keep", 9, "system_cleanup", "windows-temp"],
            ["C:\\data\\keep\\k.txt", 9, "other", "no-such-rule"],
        ]
        answer, before = self.clean(targets)
        report = answer["ok"]
        self.assertEqual(list(report.keys()), REPORT_KEYS)
        self.assertEqual(report["freed_bytes"], 1500 + LARGE)
        self.assertEqual(report["items_count"], 4)
        self.assertIsNone(report["restore_point"])
        self.assertRegex(report["started_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6})?[+-]\d\d:\d\d$")
        self.assertEqual([(e["path"], e["result"], e["skip_reason"], e["rule_id"]) for e in report["skipped"]], [
            ("C:\\data\\keep", "skipped", "system_protected", "dir-space-info"),
            ("C:\\data\\keep", "skipped", "system_protected", "windows-temp"),
            ("C:\\data\\keep\\k.txt", "skipped", "system_protected", "no-such-rule"),
        ])
        # Locations emptied but kept; the fresh temp file stays; refused targets untouched.
        self.assertEqual(os.listdir(m.host(p["windows-temp"])), [])
        self.assertEqual(os.listdir(m.host(p["user-temp"])), ["fresh.tmp"])
        self.assertTrue(os.path.exists(fresh) and os.path.exists(keep))
        self.assertFalse(os.path.exists(big))

        progress = [e["payload"] for e in before if e.get("event") == "clean_progress"]
        self.assertEqual(progress[0], {"percent": 0.0, "freed_bytes": 0, "current_item": p["windows-temp"],
                                       "finished": False})
        self.assertEqual(progress[-1], {"percent": 100.0, "freed_bytes": 1500 + LARGE, "current_item": "",
                                        "finished": True})
        self.assertEqual(len([e for e in progress if e["finished"]]), 1)

        log_text = self.session_log(p)
        for text in ["分析类条目不参与清理，已跳过", "清理目标与规则不符，拒绝删除", "未知的清理规则，拒绝删除",
                     "[execute_clean] 被调用, 参数: targets_count=7", "清理日志已写入"]:
            self.assertIn(text, log_text)

        logs = glob.glob(os.path.join(m.host(self.local_app_data(p)), "Velmora", "logs", "clean_*.json"))
        self.assertEqual(len(logs), 1)
        self.assertRegex(os.path.basename(logs[0]), r"^clean_\d{4}-\d\d-\d\d_\d{6}\.json$")
        with open(logs[0], encoding="utf-8") as f:
            log = json.load(f)
        self.assertEqual(list(log.keys()), LOG_KEYS)
        self.assertEqual((log["started_at"], log["completed_at"]), (report["started_at"], report["finished_at"]))
        self.assertEqual((log["total_freed_bytes"], log["items_count"], log["skipped_count"]), (1500 + LARGE, 4, 3))
        self.assertEqual([list(e.keys()) for e in log["entries"]][0],
                         ["path", "size_bytes", "result", "skip_reason", "category"])
        self.assertEqual([(e["result"], e["skip_reason"]) for e in log["entries"]], [
            ("Success", None), ("Success", None), ("Success", None), ("NotFound", "AlreadyDeleted"),
            ("Skipped", "SystemProtected"), ("Skipped", "SystemProtected"), ("Skipped", "SystemProtected")])

        db = sqlite3.connect(os.path.join(m.host(self.local_app_data(p)), "Velmora", "history.db"))
        rows = db.execute("SELECT freed_bytes, items_count, categories, duration_ms, skipped, restore_point "
                          "FROM clean_history").fetchall()
        db.close()
        self.assertEqual(len(rows), 1)
        freed, items, categories, duration, skipped, restore = rows[0]
        self.assertEqual((freed, items, duration, skipped, restore), (1500 + LARGE, 4, report["duration_ms"], 3, None))
        self.assertEqual(sorted(json.loads(categories), key=lambda c: c["name"]),
                         [{"bytes": LARGE, "name": "large_files"}, {"bytes": 1500, "name": "system_cleanup"}])

        events = self.api.bodies("clean_completed")
        self.assertEqual(len(events), 1)
        meta = events[0]["meta"]
        self.assertEqual(list(meta.keys()), sorted(meta.keys()))
        self.assertEqual((meta["freed_bytes"], meta["items_count"], meta["skipped_count"]), (1500 + LARGE, 4, 3))

    def test_refusals_before_the_body(self):
        m = self.machine
        victim = m.put("C:\\data\\v.bin", 10)
        h = Harness(env=self.env)
        h.send(1, "execute_clean", {"targets": []})
        h.send(2, "execute_clean", {"targets": [{"path": "C:\\data\\v.bin", "sizeBytes": 10, "category": "c"}]})
        h.send(3, "execute_clean", raw='{"id":3,"cmd":"execute_clean","args":{"targets":[{"path":"C:\\\\x",'
                                       '"sizeBytes":1,"category":"c","ruleId":"large-file",'
                                       '"path":"C:\\\\data\\\\v.bin"}]}}')
        h.send(4, "execute_clean", {"targets": [["C:\\data\\v.bin", -1, "c", "large-file"]]})
        answers = {}
        while len(answers) < 4:  # the calls overlap: answers come in any order
            line = h.next_line()
            if "id" in line:
                answers[line["id"]] = line
        self.assertEqual(h.close()[1], 0)
        self.assertEqual(answers[1]["err"], EMPTY)
        self.assertEqual(answers[2]["err"],
                         "invalid args `targets` for command `execute_clean`: missing field `ruleId`")
        self.assertEqual(answers[3]["err"],
                         "invalid args `targets` for command `execute_clean`: duplicate field `path`")
        self.assertEqual(answers[4]["err"], "invalid args `targets` for command `execute_clean`: "
                                            "invalid value: integer `-1`, expected u64")
        self.assertTrue(os.path.exists(victim))
        if not windows_lane():
            # Refused before the rule library was loaded: nothing was released to the app data.
            self.assertFalse(os.path.exists(os.path.join(m.root, "D", "AppData", "Local", "Velmora")))
            env = dict(self.env)
            del env["LOCALAPPDATA"]
            h = Harness(env=env)
            h.send(5, "execute_clean", {"targets": [["C:\\data\\v.bin", 10, "c", "large-file"]]})
            answer, _ = h.answer(5)
            h.close()
            self.assertTrue(answer["err"].startswith("规则服务初始化失败: "), answer)
            self.assertTrue(os.path.exists(victim))

    def test_emergency_threshold_and_measured_space(self):
        if windows_lane():
            # Wine reports the host's own free space: only the keys can be checked.
            p = self.locations()
            answer, _ = self.clean([[p["windows-temp"], 0, "system_cleanup", "windows-temp"]])
            self.assertIn("actual_freed_bytes", answer["ok"])
            return
        m = self.machine
        p = self.locations()
        for capacity_over_used, emergency in [(2147483647, True), (2147483648, False)]:
            m.set_capacity("C", None)
            m.put(p["windows-temp"] + "\\w.tmp", 4096)
            h = Harness(env=self.env)
            h.send(1, "get_disk_info", {"drive": "C:"})
            info, _ = h.answer(1)
            h.close()
            used = info["ok"]["total_bytes"] - info["ok"]["free_bytes"]
            m.set_capacity("C", used + capacity_over_used)
            answer, _ = self.clean([[p["windows-temp"], 4096, "system_cleanup", "windows-temp"]])
            self.assertEqual(answer["ok"]["actual_freed_bytes"], 4096)
            log = self.session_log(p)
            self.assertEqual("启用紧急清理策略" in log, emergency, capacity_over_used)
            shutil.rmtree(os.path.join(m.host(self.local_app_data(p)), "Velmora", "logs"))
        # A failing drive: no emergency, and no measured space in the report or the usage event.
        m.write_machine({"drives": [{"letter": "C", "failing": True}, {"letter": "D"}]})
        answer, _ = self.clean([[p["windows-temp"], 0, "system_cleanup", "windows-temp"]])
        self.assertNotIn("actual_freed_bytes", answer["ok"])
        log = self.session_log(p)
        self.assertIn("紧急策略未启用", log)
        self.assertIn("[execute_clean] 无法测量磁盘空间，跳过实际释放量统计", log)
        last = self.api.bodies("clean_completed")[-1]["meta"]
        self.assertNotIn("actual_freed_bytes", last)

    def test_adversarial_targets_touch_no_victim(self):
        p = self.locations()
        m = self.machine
        wt = p["windows-temp"]
        profile = p["user-temp"][: -len("\\AppData\\Local\\Temp")]
        system32 = p["system-event-logs"][: -len("\\winevt\\Logs")]
        m.put("C:\\victim\\v.txt", 11)
        m.put("C:\\victim\\sub\\w.txt", 12)
        m.put(system32 + "\\velmora-victim.txt", 13)
        m.put(wt + "\\plain.tmp", 5)
        os.makedirs(m.host("C:\\data"), exist_ok=True)
        # Links stand for junctions and symbolic links on both lanes (Wine makes none itself).
        os.symlink(m.host("C:\\victim"), os.path.join(m.host(wt), "dirlink"))
        os.symlink(m.host("C:\\victim\\v.txt"), os.path.join(m.host(wt), "filelink.txt"))
        os.symlink(m.host(system32), os.path.join(m.host("C:\\data"), "sys"))

        def snapshot():
            out = {}
            for top in (m.host("C:\\victim"), m.host(system32 + "\\velmora-victim.txt")):
                for base, dirs, files in os.walk(top) if os.path.isdir(top) else [(os.path.dirname(top), [], [
                        os.path.basename(top)])]:
                    for name in files:
                        with open(os.path.join(base, name), "rb") as f:
                            out[os.path.join(base, name)] = f.read()
            return out

        victims = snapshot()
        v = "C:\\victim\\v.txt"
        odd_forms = ["C:\\data\\..\\victim\\v.txt", "\\\\?\\" + v, "\\\\.\\" + v, "\\??\\" + v,
                     "\\\\server\\share\\v.txt", v + ".", v + " ", v + "::$DATA", "C:\\victim\\v\u0000.txt"]
        targets = [[wt, 5, "system_cleanup", "windows-temp"],
                   ["C:\\data\\sys\\velmora-victim.txt", 13, "large_files", "large-file"]]
        targets += [[t, 11, "large_files", "large-file"] for t in odd_forms]
        targets += [[t, 0, "large_files", "empty-directory"] for t in ("C:\\", "C:\\Windows", profile)]
        targets += [["C:\\victim", 23, "system_cleanup", "windows-old"],
                    ["C:\\victim", 23, "dir_space", "dir-space-info"],
                    ["C:\\victim", 23, "system_cleanup", "user-temp"],
                    [wt + "\\dirlink", 0, "large_files", "empty-directory"],
                    [wt + "\\dirlink", 23, "app_cache", "drive-cache-scan"]]
        answer, _ = self.clean(targets)
        report = answer["ok"]
        self.assertEqual(snapshot(), victims)
        self.assertEqual(report["freed_bytes"], 5)
        self.assertEqual(report["items_count"], 1)
        self.assertEqual(len(report["skipped"]), len(targets) - 1)
        for entry in report["skipped"]:
            self.assertEqual(entry["result"], "skipped", entry)
            self.assertIn(entry["skip_reason"], ("system_protected", "unknown", "file_in_use"), entry)
        reasons = {e["path"]: e["skip_reason"] for e in report["skipped"]}
        for t in odd_forms + ["C:\\", "C:\\Windows", profile, "C:\\data\\sys\\velmora-victim.txt"]:
            self.assertEqual(reasons[t], "system_protected", t)
        self.assertFalse(os.path.exists(m.host(wt + "\\plain.tmp")))
        self.assertTrue(os.path.islink(os.path.join(m.host(wt), "dirlink")))
        self.assertTrue(os.path.islink(os.path.join(m.host(wt), "filelink.txt")))
        log = self.session_log(p)
        for text in ["安全校验阻止删除", "路径格式不安全: ", "路径经重解析点或短文件名指向受保护位置: ",
                     "分析类条目不参与清理，已跳过", "清理目标与规则不符，拒绝删除"]:
            self.assertIn(text, log)
        # A drive root, the Windows folder and a profile are no place for an empty folder to remove.
        for t in ["C:\\", "C:\\Windows", profile]:
            self.assertIn("清理目标与规则不符，拒绝删除 path=%s rule_id=empty-directory\n" % t, log)

    def write_rules(self, p, extra):
        """The built-in library with extra rules appended, as the program's rule file."""
        path = self.machine.host(self.local_app_data(p) + "\\Velmora\\rules\\rules_v1.0.0.yaml")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(BUILTIN_RULES, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.rstrip("\n") + "\n\n" + extra)

    def tree(self, roots, leave_out):
        """Bytes, mode and listing of everything below the roots (links not followed)."""
        out = {}
        for root in roots:
            for base, dirs, files in os.walk(root):
                dirs[:] = [d for d in dirs if os.path.join(base, d) not in leave_out]
                for name in dirs + files:
                    path = os.path.join(base, name)
                    st = os.lstat(path)
                    data = None
                    if os.path.isfile(path) and not os.path.islink(path):
                        with open(path, "rb") as f:
                            data = f.read()
                    out[path] = (st.st_mode, data)
        return out

    def test_admission_rows_delete_nothing_and_their_neighbours_clean(self):
        p = self.locations()
        m = self.machine
        linux = not windows_lane()
        temp = p["user-temp"]
        local = self.local_app_data(p)
        # The profile: above the temp folder (Linux lane, whose app data is on D:) or above the
        # application data (Wine, whose temp folder lies elsewhere in the profile).
        tail = "\\AppData\\Local\\Temp"
        profile = temp[: -len(tail)] if temp.lower().endswith(tail.lower()) else local[: -len("\\AppData\\Local")]
        users = profile[: profile.rindex("\\")]
        windows = p["windows-temp"][: -len("\\Temp")]
        roaming = profile + "\\AppData\\Roaming" if linux else None
        other_drive = "D:" if linux else "C:"
        photos = "D:\\Data\\photos" if linux else users + "\\Public\\Documents"
        ages = profile + "\\agerows"  # a rule of the user's own inside the profile
        self.write_rules(p, "".join(
            '  - id: %s\n    name: "age"\n    category: app_cache\n    paths:\n      - "%s"\n'
            '    min_age_days: %d\n    risk_level: safe\n    description: "age"\n' % (rid, ages.replace("\\", "\\\\") + "\\\\" + rid, days)
            for rid, days in (("age_before_epoch", 1000000), ("age_wraps", 21350399))))

        victims = {
            profile + "\\Videos\\clip.mp4": 11, photos + "\\p.jpg": 12,
            users + "\\alice\\Documents\\letter.txt": 13, windows + "\\Fonts\\simsun.ttc": 14,
            "C:\\ProgramData\\Microsoft\\Crypto\\RSA\\MachineKeys\\k1": 15,
            other_drive + "\\VMs\\win.vhdx": 16, "C:\\$Recycle.Bin\\S-1-5-21-9\\$IABC.txt": 17,
            windows + "\\Installer\\$PatchCache$\\x.msp": 18,
            ages + "\\age_before_epoch\\fresh.log": 19, ages + "\\age_wraps\\fresh.log": 20,
        }
        for path, size in victims.items():
            m.put(path, size, age=3600)
        for folder in (windows + "\\Temp", windows + "\\Prefetch", temp):
            for name in os.listdir(m.host(folder)) if os.path.isdir(m.host(folder)) else []:
                shutil.rmtree(os.path.join(m.host(folder), name), ignore_errors=True)
            os.makedirs(m.host(folder), exist_ok=True)
        if linux:
            m.put(roaming + "\\Tencent\\WeChat\\config.dat", 21)
            os.makedirs(os.path.join(m.root, "registry"), exist_ok=True)
            with open(os.path.join(m.root, "registry", "HKLM.reg"), "w", encoding="utf-8", newline="") as f:
                f.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tencent\\WeChat]\r\n"
                        "\"Version\"=\"1\"\r\n\r\n")
        uninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"

        rows = [  # target, skip reason, log line
            [profile + "\\Videos", "installer-patch-cache", "system_protected"],
            [photos, "installer-patch-cache", "system_protected"],
            [windows + "\\Installer\\$PatchCache$", "installer-patch-cache", "system_protected"],
            [users + "\\alice", "large_file_general", "system_protected"],
            [windows + "\\Temp", "system_temp_windows", "system_protected"],
            [temp, "system_temp_user", "system_protected"],
            [windows + "\\Prefetch", "system_prefetch", "system_protected"],
        ]
        for path in list(victims)[3:7]:
            rows += [[path, "large-file", "system_protected"], [path, "duplicate-file", "system_protected"]]
        rows += [[f, "empty-directory", "system_protected"] for f in (windows + "\\Temp", windows + "\\Prefetch", temp)]
        # Files the rule's own age test keeps are no failure: those folders end with nothing skipped.
        rows += [[uninstall + "\\Installed\\Components", "registry_invalid", "system_protected"],
                 [ages + "\\age_before_epoch", "age_before_epoch", None],
                 [ages + "\\age_wraps", "age_wraps", None]]
        if linux:
            rows.append([roaming + "\\Tencent", "residue_tencent", "system_protected"])
        category = {"empty-directory": "large_files", "large-file": "large_files", "duplicate-file": "duplicate_files",
                    "registry_invalid": "registry", "residue_tencent": "uninstall_residue"}
        targets = [[path, 1, category.get(rule, "app_cache"), rule] for path, rule, _ in rows]

        own = m.host(local + "\\Velmora")
        roots = [m.drives[letter] for letter in sorted(m.drives)] if linux else [
            m.host(path) for path in (users, windows + "\\Installer", windows + "\\Fonts", windows + "\\Temp",
                                      windows + "\\Prefetch", "C:\\ProgramData\\Microsoft\\Crypto",
                                      "C:\\VMs", "C:\\$Recycle.Bin", ages)]
        registry = os.path.join(m.root, "registry") if linux else None
        before = self.tree(roots + ([registry] if registry else []), {own})
        answer, _ = self.clean(targets)
        report = answer["ok"]
        self.assertEqual(self.tree(roots + ([registry] if registry else []), {own}), before)
        self.assertEqual(report["freed_bytes"], 0)
        reasons = [(e["path"], e["rule_id"], e["result"], e["skip_reason"]) for e in report["skipped"]]
        self.assertEqual(reasons, [(path, rule, "skipped", reason) for path, rule, reason in rows if reason])
        log = self.session_log(p)
        for text in ["清理目标与规则不符，拒绝删除 path=%s rule_id=installer-patch-cache" % (profile + "\\Videos"),
                     "清理目标与规则不符，拒绝删除 path=%s rule_id=large_file_general" % (users + "\\alice"),
                     "注册表安全校验阻止：键不是 Uninstall 下的直接子键"]:
            self.assertIn(text, log)
        if linux:
            self.assertIn("残留目录仍属于已安装的程序，拒绝删除 path=%s\\Tencent rule_id=residue_tencent" % roaming, log)

        # The same ids where they belong still clean.
        chrome = local + "\\Google\\Chrome\\User Data\\Default\\Cache"
        m.put(chrome + "\\f_000001", 30)
        m.put(profile + "\\Videos\\big.bin", LARGE, sparse=True)
        m.put(profile + "\\Music\\dup.bin", 32)
        m.put(profile + "\\Music\\kept.bin", 32)
        os.makedirs(m.host(profile + "\\Music\\gone-empty"))
        m.put(ages + "\\age_wraps\\old.log", 33, age=400 * 86400)
        neighbours = [[chrome, 30, "browser_cache", "chrome_cache"],
                      [profile + "\\Videos\\big.bin", LARGE, "large_files", "large-file"],
                      {"path": profile + "\\Music\\dup.bin", "sizeBytes": 32, "category": "duplicate_files",
                       "ruleId": "duplicate-file", "keptPath": profile + "\\Music\\kept.bin"},
                      [profile + "\\Music\\gone-empty", 0, "large_files", "empty-directory"],
                      [windows + "\\Temp", 0, "system_cleanup", "windows-temp"]]
        if linux:
            with open(os.path.join(m.root, "registry", "HKLM.reg"), "w", encoding="utf-8", newline="") as f:
                f.write("Windows Registry Editor Version 5.00\r\n\r\n")
            neighbours.append([roaming + "\\Tencent", 21, "uninstall_residue", "residue_tencent"])
        answer, _ = self.clean(neighbours)
        report = answer["ok"]
        self.assertEqual(report["skipped"], [])
        for t in neighbours[:4] + neighbours[5:]:
            path = t["path"] if isinstance(t, dict) else t[0]
            self.assertFalse(os.path.exists(m.host(path)), path)
        self.assertTrue(os.path.exists(m.host(profile + "\\Music\\kept.bin")))
        self.assertTrue(os.path.isdir(m.host(windows + "\\Temp")))
        self.assertTrue(os.path.exists(m.host(ages + "\\age_wraps\\fresh.log")))

    def test_second_call_during_a_clean_is_refused(self):
        p = self.locations()
        self.machine.put(p["windows-temp"] + "\\a.tmp", 10)
        h = Harness("--test-commands", env=self.env)
        h.send(1, "harness_hold_clean")
        h.send(2, "execute_clean", {"targets": [[p["windows-temp"], 10, "system_cleanup", "windows-temp"]]})
        h.answer(1)
        h.send(3, "execute_clean", {"targets": [[p["windows-temp"], 10, "system_cleanup", "windows-temp"]]})
        refused, _ = h.answer(3)
        h.send(4, "harness_release_clean")
        first, _ = h.answer(2)
        h.send(5, "execute_clean", {"targets": [[p["windows-temp"], 10, "system_cleanup", "windows-temp"]]})
        after, _ = h.answer(5)
        self.assertEqual(h.close()[1], 0)
        self.assertEqual(refused["err"], BUSY)
        self.assertEqual(first["ok"]["freed_bytes"], 10)
        self.assertIn("ok", after)

    def test_cleans_of_one_second_keep_both_logs(self):
        p = self.locations()
        h = Harness("--test-commands", env=self.env)
        h.send(1, "harness_clean_log_clock", {"seconds": 1740000000})
        h.answer(1)
        for i in (2, 3, 4):
            h.send(i, "execute_clean", {"targets": [[p["windows-temp"], 0, "system_cleanup", "windows-temp"]]})
            h.answer(i)
        self.assertEqual(h.close()[1], 0)
        names = sorted(os.path.basename(n) for n in glob.glob(
            os.path.join(self.machine.host(self.local_app_data(p)), "Velmora", "logs", "clean_*.json")))
        self.assertEqual(len(names), 3)
        stem = names[0][: -len(".json")]
        self.assertEqual(names, [stem + ".json", stem + "_2.json", stem + "_3.json"])


if __name__ == "__main__":
    harness_support.main()
