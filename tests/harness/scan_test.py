"""start_scan, cancel_scan and report_event through velmora-harness, with a loopback server of
the test's own standing in for the API (nothing goes anywhere else)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness, LoopbackApi, windows_lane  # noqa: E402

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
BUSY = "已有扫描任务正在进行中，请等待完成或取消后重试"
BAD_NAME = "事件名格式非法（应为 snake_case，不超过 64 位）"
DAY = 86400


_wine_scratch = None


def wine_scratch():
    """One Wine prefix of this file's own for all its tests (made once: a prefix is slow to make)."""
    global _wine_scratch
    if _wine_scratch is None:
        _wine_scratch = tempfile.mkdtemp(prefix="velmora-scan-wine-")
        harness_support.init_wine_scratch(_wine_scratch)
    return _wine_scratch


class Machine(harness_support.FixtureMachine):
    """A fixture machine. Linux lane: a simulated machine (VELMORA_SIM_ROOT) with the system
    variables pointing into it. Windows lane: a Wine prefix of the test's own, whose own folders
    the system variables already name."""

    def __init__(self):
        self.env = dict(os.environ)
        self.dir = tempfile.mkdtemp(prefix="velmora-scan-")
        if windows_lane():
            scratch = wine_scratch()
            self.env["VELMORA_WINE_SCRATCH"] = scratch
            drive_c = os.path.join(scratch, "prefix", "drive_c")
        else:
            self.root = os.path.join(self.dir, "machine")
            os.makedirs(os.path.join(self.root, "C"))
            drive_c = os.path.join(self.root, "C")
            self.env.update({"VELMORA_SIM_ROOT": self.root, "SystemDrive": "C:", "SystemRoot": "C:\\Windows",
                             "windir": "C:\\Windows", "ProgramData": "C:\\ProgramData",
                             "TEMP": "C:\\Users\\u\\AppData\\Local\\Temp",
                             "LOCALAPPDATA": "C:\\Users\\u\\AppData\\Local",
                             # Without it the guard cannot place the profile's protected folders,
                             # refuses every deletion, and the scan offers nothing to clean.
                             "USERPROFILE": "C:\\Users\\u"})
            for d in ["Windows", "ProgramData", "Users/u/AppData/Local/Temp"]:
                os.makedirs(os.path.join(drive_c, d), exist_ok=True)
        self.drives = {"C": drive_c}  # paths on C: only


def folder_sum(host_dir):
    total = 0
    for base, dirs, files in os.walk(host_dir):
        for name in files:
            p = os.path.join(base, name)
            if not os.path.islink(p):
                total += os.lstat(p).st_size
    return total


class ScanThroughHarness(unittest.TestCase):
    def setUp(self):
        self.api = LoopbackApi()
        self.machine = Machine()
        self.env = self.machine.env
        self.env["VELMORA_API_BASE_URL"] = self.api.base + "//"

    def tearDown(self):
        self.api.close()
        self.machine.close()

    def paths(self):
        """The system variables as the program sees them, from a first scan's item paths."""
        h = Harness(env=self.env)
        h.send(0, "start_scan", {"config": {"category_filter": ["downloads"]}})
        answer, _ = h.answer(0)
        h.close()
        system = next(c for c in answer["ok"]["categories"] if c["id"] == "system_cleanup")
        return {i["rule_id"]: i["path"] for i in system["items"] if i["rule_id"] != "windows-upgrade-temp"}

    def test_whole_scan_events_result_and_usage_events(self):
        p = self.paths()
        m = self.machine
        m.put(p["user-temp"] + "\\old.tmp", 1000, age=2 * DAY)
        m.put(p["user-temp"] + "\\fresh.tmp", 500, age=3600)
        m.put(p["windows-temp"] + "\\a.log", 300)
        m.put(p["windows-temp"] + "\\sub\\b.log", 200)
        m.put(p["prefetch"] + "\\X.pf", 70)
        m.put(p["thumbnail-cache"] + "\\thumbcache_32.db", 64)
        m.put(p["thumbnail-cache"] + "\\other.db", 99)
        m.put(p["system-event-logs"] + "\\Archive-Application-1.evtx", 4000)
        m.put(p["system-event-logs"] + "\\Application.evtx", 9000)
        m.put(p["inet-cache"] + "\\IE\\c.dat", 33)
        if not windows_lane():
            m.put("C:\\$Recycle.Bin\\S-1-5\\$R1.txt", 123)
        h = Harness(env=self.env)
        # The system scanner alone (it runs whatever the filter says; the filter keeps the others out).
        h.send(1, "start_scan", {"config": {"category_filter": ["system_cleanup"]}})
        answer, before = h.answer(1)
        rest, code = h.close()
        self.assertEqual(code, 0)

        result = answer["ok"]
        self.assertEqual(list(result.keys()), ["categories", "total_bytes", "total_items", "scan_duration_ms",
                                               "session_id", "was_cancelled"])
        self.assertRegex(result["session_id"], UUID)
        self.assertIs(result["was_cancelled"], False)
        self.assertEqual([c["id"] for c in result["categories"]], ["system_cleanup"])
        items = {i["path"]: i for i in result["categories"][0]["items"]}
        self.assertEqual(len(result["categories"][0]["items"]), 19)
        want = {
            p["user-temp"]: 1000,
            p["windows-temp"]: folder_sum(m.host(p["windows-temp"])),
            p["prefetch"]: 70,
            p["thumbnail-cache"]: 64,
            p["system-event-logs"]: 4000,
            p["inet-cache"]: 33,
        }
        if not windows_lane():
            want["C:\\$Recycle.Bin"] = 123
        for path, size in want.items():
            self.assertEqual(items[path]["size_bytes"], size, path)
        self.assertEqual(want[p["windows-temp"]], 500)
        total = sum(i["size_bytes"] for i in items.values())
        self.assertEqual(result["total_bytes"], total)
        self.assertEqual(result["categories"][0]["total_bytes"], total)
        self.assertEqual(result["total_items"], 19)

        progress = [e["payload"] for e in before if e.get("event") == "scan_progress"]
        self.assertGreaterEqual(len(progress), 2)
        for e in progress:
            self.assertEqual(e["session_id"], result["session_id"])
            self.assertEqual(e["source"], "orchestrator")
        last = progress[-1]
        self.assertEqual(last, {"source": "orchestrator", "session_id": result["session_id"], "percent": 100.0,
                                "current_path": "", "scanned_items": 19, "found_bytes": total,
                                "phase": "扫描完成", "is_complete": True})
        self.assertTrue(any(e["is_complete"] is False for e in progress))

        # The harness waited for the sends before it exited (the first two are the first scan's).
        sent = self.api.events()[2:]
        self.assertEqual([r["body"]["event"] for r in sent], ["scan_started", "scan_completed"])
        for r in sent:
            self.assertEqual(r["path"], "/api/v1/events")
            self.assertEqual(r["content_type"], "application/json")
            self.assertRegex(r["body"]["device_id"], UUID)
            self.assertEqual(r["body"]["client_version"], "1.1.0")
        self.assertEqual(sent[0]["body"]["device_id"], sent[1]["body"]["device_id"])
        self.assertEqual(list(sent[0]["body"].keys()), ["device_id", "event", "client_version"])
        meta = sent[1]["body"]["meta"]
        self.assertEqual(list(meta.keys()), ["scan_duration_ms", "total_items", "total_bytes"])
        self.assertEqual(meta, {"scan_duration_ms": result["scan_duration_ms"], "total_items": 19,
                                "total_bytes": total})

    def test_a_rule_library_that_cannot_load_fails_the_scan_and_the_next_one_runs(self):
        local = self.paths()["thumbnail-cache"][: -len("\\Microsoft\\Windows\\Explorer")]
        rules_folder = self.machine.host(local + "\\Velmora\\rules")
        shutil.rmtree(rules_folder, ignore_errors=True)
        with open(rules_folder, "w") as f:  # a file where the rules folder must be
            f.write("in the way\n")
        h = Harness(env=self.env)
        h.send(1, "start_scan", {})
        answer, before = h.answer(1)
        self.assertEqual(answer, {"id": 1, "err": "扫描失败：规则库加载异常，请重启应用"})
        self.assertEqual(before, [])
        os.remove(rules_folder)
        h.send(2, "start_scan", {})
        self.assertIn("ok", h.answer(2)[0])
        self.assertEqual(h.close()[1], 0)
        self.assertTrue(os.path.exists(os.path.join(rules_folder, "rules_v1.0.0.yaml")))

    def test_config_decoding(self):
        h = Harness(env=self.env)
        cases = [
            ({"config": {"target_drive": 5}},
             "invalid args `config` for command `start_scan`: invalid type: integer `5`, expected a string"),
            ({"config": "C:"},
             "invalid args `config` for command `start_scan`: invalid type: string \"C:\", expected struct ScanConfig"),
            ({"config": {"include_large_files": "no"}},
             "invalid args `config` for command `start_scan`: invalid type: string \"no\", expected a boolean"),
        ]
        for i, (args, err) in enumerate(cases):
            h.send(i, "start_scan", args)
            answer, before = h.answer(i)
            self.assertEqual(answer, {"id": i, "err": err})
            self.assertEqual(before, [])
        h.send(9, "start_scan", {"config": None})
        self.assertIn("ok", h.answer(9)[0])
        self.assertEqual(h.close()[1], 0)

    def test_cancel_without_a_scan(self):
        h = Harness(env=self.env)
        h.send(1, "cancel_scan")
        answer, before = h.answer(1)
        self.assertEqual((answer, before), ({"id": 1, "ok": None}, []))
        self.assertEqual(h.close()[1], 0)

    def test_another_drive_measures_its_recycle_bin(self):
        if not windows_lane():
            os.makedirs(os.path.join(self.machine.root, "D", "$Recycle.Bin", "S-1"))
            with open(os.path.join(self.machine.root, "D", "$Recycle.Bin", "S-1", "$R9"), "wb") as f:
                f.write(b"z" * 77)
        h = Harness(env=self.env)
        h.send(1, "start_scan", {"config": {"target_drive": "D:"}})
        answer, _ = h.answer(1)
        h.close()
        cats = answer["ok"]["categories"]
        if windows_lane() and not cats:
            return  # Wine's D: recycle bin is empty: the category is dropped as empty
        self.assertEqual(len(cats), 1)
        self.assertEqual(cats[0]["description"], "D: 回收站")
        self.assertEqual([i["path"] for i in cats[0]["items"]], ["D:\\$Recycle.Bin"])
        if not windows_lane():
            self.assertEqual(cats[0]["items"][0]["size_bytes"], 77)

    def test_app_caches_by_rule_and_by_folder_name(self):
        local = self.paths()["inet-cache"].rsplit("\\Microsoft\\Windows\\INetCache", 1)[0]
        m = self.machine
        chrome = local + "\\Google\\Chrome\\User Data"
        m.put(chrome + "\\Default\\Cache\\Cache_Data\\f_000001", 4000)
        m.put(chrome + "\\Profile 1\\Cache\\data_0", 1000)
        m.put(local + "\\SomeTool\\GPUCache\\data_1", 300)
        h = Harness(env=self.env)
        h.send(1, "start_scan", {"config": {"category_filter": ["browser_cache"]}})
        answer, _ = h.answer(1)
        h.close()
        cats = {c["id"]: c for c in answer["ok"]["categories"]}
        app = cats["app_cache"]
        self.assertEqual((app["name"], app["icon"]), ("应用缓存", "app"))
        ours = {i["path"]: (i["rule_id"], i["size_bytes"], i["risk_level"]) for i in app["items"]
                if i["path"].lower().startswith(local.lower())}
        # The rule's items, one per profile; the nested Cache_Data and the heuristic's copies of the
        # same folders are merged away; the heuristic adds the folder no rule names.
        self.assertEqual(ours, {
            chrome + "\\Default\\Cache": ("chrome_cache", 4000, "safe"),
            chrome + "\\Profile 1\\Cache": ("chrome_cache", 1000, "safe"),
            local + "\\SomeTool\\GPUCache": ("appdata-cache-scan", 300, "safe"),
        })
        self.assertEqual(app["total_bytes"], sum(i["size_bytes"] for i in app["items"]))

    def test_app_caches_on_a_data_drive(self):
        if windows_lane():
            self.skipTest("the Wine prefix has no data drive")
        d = os.path.join(self.machine.root, "D")
        for rel, size in [("Games/X/Cache/c.bin", 40), ("Temp/t.tmp", 5), ("repo/.git/logs/HEAD", 7)]:
            os.makedirs(os.path.dirname(os.path.join(d, rel)), exist_ok=True)
            with open(os.path.join(d, rel), "wb") as f:
                f.write(b"c" * size)
        h = Harness(env=self.env)
        h.send(1, "start_scan", {"config": {"target_drive": "D:", "category_filter": ["app_cache"]}})
        answer, _ = h.answer(1)
        h.close()
        cats = {c["id"]: c for c in answer["ok"]["categories"]}
        self.assertEqual([(i["path"], i["size_bytes"], i["risk_level"], i["rule_id"], i["description"])
                          for i in cats["app_cache"]["items"]],
                         [("D:\\Games\\X\\Cache", 40, "low", "drive-cache-scan", "D: 上的缓存/临时目录: Cache")])
        self.assertEqual(cats["app_cache"]["total_bytes"], 40)

    def test_registry_category_of_stale_uninstall_entries(self):
        reg_file = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "registry", "scanner.reg")
        uninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraTest-"
        keys = [uninstall + n for n in ["LocationGone", "LocationPresent", "Msi", "UninstGone", "UnquotedPresent",
                                        "UnquotedGone", "Unclosed", "NoValues", "NoDisplayName", "ExpandPresent",
                                        "ExpandGone", "UserVariable", "WindirPresent", "DwordLocation",
                                        "LongUninstall", "QuotedLocation"]]
        keys += ["HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraTest-Wow",
                 "HKLM\\SOFTWARE\\VelmoraTest-Marker"]
        runner = harness_support.options().emulator.split(";")[0] if windows_lane() else None

        def reg(*args):
            subprocess.run([runner, "reg", *args], env=self.env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

        if windows_lane():
            reg("import", "Z:" + os.path.realpath(reg_file).replace("/", "\\"))
        else:
            os.makedirs(os.path.join(self.machine.root, "registry"))
            os.makedirs(os.path.join(self.machine.root, "C", "Program Files"), exist_ok=True)
            shutil.copy(reg_file, os.path.join(self.machine.root, "registry", "HKLM.reg"))
        try:
            h = Harness(env=self.env)
            h.send(1, "start_scan", {"config": {"category_filter": ["registry"]}})
            answer, _ = h.answer(1)
            h.close()
        finally:
            if windows_lane():
                for key in keys:
                    reg("delete", key, "/f")
        cats = {c["id"]: c for c in answer["ok"]["categories"]}
        self.assertIn("registry", cats)
        items = {i["path"]: i for i in cats["registry"]["items"] if "VelmoraTest-" in i["path"]}
        if windows_lane():
            # Wine's folders all belong to the prefix's user: no missing one proves an uninstall.
            self.assertEqual([i for i in items.values() if i["rule_id"] == "registry_invalid_uninstall"], [])
        else:
            gone = items[uninstall + "NoDisplayName"]
            self.assertEqual((gone["risk_level"], gone["rule_id"], gone["size_bytes"], gone["is_directory"]),
                             ("low", "registry_invalid_uninstall", 0, False))
            self.assertEqual(gone["description"], "无效卸载残留: 程序 'VelmoraTest-NoDisplayName' 的安装目录不存在 "
                                                  "(C:\\Program Files\\VelmoraTest Gone\\Nameless)")
        self.assertEqual(items[uninstall + "NoValues"]["rule_id"], "registry_incomplete_entry")
        # Gone from C:\, where any user may create and rename: no proof of an uninstall.
        for quiet in ["LocationGone", "UninstGone"]:
            self.assertNotIn(uninstall + quiet, items)
        for quiet in ["Msi", "Unclosed"]:
            self.assertNotIn(uninstall + quiet, items)
        risks = [i["risk_level"] for i in cats["registry"]["items"]]
        self.assertEqual(risks, sorted(risks, key=["high", "medium", "low", "safe"].index))
        self.assertEqual(cats["registry"]["total_bytes"], 0)


class ScanWhileHeld(unittest.TestCase):
    """The first scan is held right after it has taken the running state (the harness's
    `harness_hold_scan`), so that a second scan and a cancel arrive while it runs, without any
    timing."""

    def setUp(self):
        self.api = LoopbackApi()
        self.machine = Machine()
        self.env = self.machine.env
        self.env["VELMORA_API_BASE_URL"] = self.api.base
        self.machine.put("C:\\Windows\\Temp\\a.log", 10)
        self.h = Harness("--test-commands", env=self.env)
        self.h.send(900, "harness_hold_scan", {"action": "arm"})
        self.assertEqual(self.h.answer(900)[0], {"id": 900, "ok": None})

    def tearDown(self):
        self.api.close()
        self.machine.close()

    def hold(self):
        """Returns once a scan has taken the running state and is held there."""
        self.h.send(901, "harness_hold_scan", {"action": "wait"})
        self.assertEqual(self.h.answer(901)[0], {"id": 901, "ok": None})

    def release(self):
        self.h.send(902, "harness_hold_scan", {"action": "release"})

    def test_second_scan_is_refused_and_the_first_is_unaffected(self):
        h = self.h
        h.send(1, "start_scan", {})
        self.hold()
        h.send(2, "start_scan", {})
        answer, before = h.answer(2)
        self.assertEqual(answer, {"id": 2, "err": BUSY})
        self.release()
        answers = {}
        while not {1, 902} <= answers.keys():
            line = h.next_line()
            if "id" in line:
                answers[line["id"]] = line
        self.assertEqual(answers[902], {"id": 902, "ok": None})
        first = answers[1]
        self.assertIn("ok", first)
        if not windows_lane():  # Wine's own prefix keeps files of its own in Windows\Temp
            system = next(c for c in first["ok"]["categories"] if c["id"] == "system_cleanup")
            temp = next(i for i in system["items"] if i["rule_id"] == "windows-temp")
            self.assertEqual(temp["size_bytes"], 10)
        # A scan after the first one ended runs again.
        h.send(3, "start_scan", {})
        self.assertIn("ok", h.answer(3)[0])
        self.assertEqual(h.close()[1], 0)

    def test_cancel_during_a_scan(self):
        h = self.h
        h.send(1, "start_scan", {})
        self.hold()  # the scan runs, held before its scanners start
        h.send(2, "cancel_scan", {})
        line = h.next_line()
        self.assertEqual(line, {"event": "scan_cancelled", "payload": None})
        self.release()
        answers = {}
        events = []
        while not {1, 2, 902} <= answers.keys():
            line = h.next_line()
            if "id" in line:
                answers[line["id"]] = line
            else:
                events.append(line)
        self.assertEqual(answers[2], {"id": 2, "ok": None})
        result = answers[1]["ok"]
        self.assertIs(result["was_cancelled"], True)
        # Every scanner was skipped before it started: nothing found. (An analysis-only category
        # passes the merge even when empty.)
        self.assertEqual([c["items"] for c in result["categories"]], [[]] * len(result["categories"]))
        progress = [e["payload"] for e in events if e["event"] == "scan_progress"]
        self.assertEqual(progress[-1]["phase"], "扫描已取消")
        self.assertIs(progress[-1]["is_complete"], True)
        rest, code = h.close()
        self.assertEqual(code, 0)
        self.assertEqual([r["body"]["event"] for r in self.api.events()], ["scan_started"])


class UsageEvents(unittest.TestCase):
    def setUp(self):
        self.api = LoopbackApi()
        self.machine = Machine()
        self.env = self.machine.env
        self.env["VELMORA_API_BASE_URL"] = self.api.base + "///"

    def tearDown(self):
        self.api.close()
        self.machine.close()

    def test_names_meta_order_and_trailing_slashes(self):
        h = Harness(env=self.env)
        names = [("scan_started", True), ("a" * 64, True), ("x1_y", True), ("Scan", False), ("1abc", False),
                 ("_abc", False), ("a-b", False), ("", False), ("a" * 65, False)]
        for i, (name, _) in enumerate(names):
            h.send(i, "report_event", {"event": name})
        h.send(50, "report_event", {"event": "page_meta", "meta": {"b": 1, "a": 2, "B": {"z": 1, "y": 2}}})
        h.send(51, "report_event", {"meta": {}})
        h.send(52, "report_event", {"event": "x", "meta": [1]})
        answers = {}
        while len(answers) < len(names) + 3:
            line = h.next_line()
            answers[line["id"]] = line
        rest, code = h.close()
        self.assertEqual(code, 0)
        for i, (name, ok) in enumerate(names):
            self.assertEqual(answers[i], {"id": i, "ok": None} if ok else {"id": i, "err": BAD_NAME}, name)
        self.assertEqual(answers[50], {"id": 50, "ok": None})
        self.assertEqual(answers[51]["err"], "invalid args `event` for command `report_event`: "
                                             "command report_event missing required key event")
        self.assertEqual(answers[52]["err"], "invalid args `meta` for command `report_event`: "
                                             "invalid type: sequence, expected a map")
        sent = self.api.events()
        self.assertEqual(sorted(r["body"]["event"] for r in sent),
                         sorted([n for n, ok in names if ok] + ["page_meta"]))
        for r in sent:
            self.assertEqual(r["path"], "/api/v1/events")
        meta = [r["body"]["meta"] for r in sent if r["body"]["event"] == "page_meta"][0]
        self.assertEqual(list(meta.keys()), ["B", "a", "b"])
        ids = {r["body"]["device_id"] for r in sent}
        self.assertEqual(len(ids), 1)

    def test_a_server_that_never_answers_does_not_hold_the_command(self):
        self.api.mode = "hold"
        h = Harness(env=self.env)
        h.send(1, "report_event", {"event": "first"})
        h.send(2, "report_event", {"event": "second"})
        # Both answers come while the server still holds the requests.
        got = sorted([h.next_line()["id"], h.next_line()["id"]])
        self.assertEqual(got, [1, 2])
        self.assertFalse(self.api.release.is_set())
        self.api.release.set()
        self.assertEqual(h.close()[1], 0)

    def test_a_redirect_is_not_followed(self):
        self.api.mode = "redirect"
        h = Harness(env=self.env)
        h.send(1, "report_event", {"event": "moved"})
        self.assertEqual(h.answer(1)[0], {"id": 1, "ok": None})
        self.assertEqual(h.close()[1], 0)  # exiting waits for the send
        self.assertEqual([r["path"] for r in self.api.events()], ["/api/v1/events"])

    def test_an_empty_base_fails_quietly(self):
        self.env["VELMORA_API_BASE_URL"] = ""
        h = Harness(env=self.env)
        h.send(1, "report_event", {"event": "nowhere"})
        self.assertEqual(h.answer(1)[0], {"id": 1, "ok": None})
        self.assertEqual(h.close()[1], 0)
        self.assertEqual(self.api.events(), [])


@unittest.skipIf(os.name != "posix", "posix host only")
class VolumeIndexRoad(unittest.TestCase):
    """The index pre-build on the stand-in: no active change journal, activation through the
    relaunched executable ("--activate-usn"), then the retry."""

    def setUp(self):
        if windows_lane():
            self.skipTest("the simulated volume exists only on the posix stand-in")
        self.api = LoopbackApi()
        self.machine = Machine()
        self.env = self.machine.env
        self.env["VELMORA_API_BASE_URL"] = self.api.base
        self.machine.put("C:\\$Recycle.Bin\\S-1\\$R1.txt", 40)
        self.machine.put("C:\\$Recycle.Bin\\$R2.txt", 2)
        self.machine.put("C:\\Data\\big.bin", 5000)

    def tearDown(self):
        self.api.close()
        self.machine.close()

    def scan(self, elevation):
        with open(os.path.join(self.machine.root, "machine.json"), "w") as f:
            json.dump({"elevation": elevation}, f)
        h = Harness("--test-commands", env=self.env)
        h.send(1, "harness_scan_with_index", {})
        answer, before = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        return answer["ok"], [e["payload"] for e in before if e.get("event") == "scan_progress"]

    def test_activation_then_retry(self):
        result, progress = self.scan("elevated")
        self.assertEqual(progress[0], {"source": "orchestrator", "session_id": result["session_id"],
                                       "percent": 1.0, "current_path": "C:\\", "scanned_items": 0,
                                       "found_bytes": 0, "phase": "正在建立全卷索引（USN 快路径）...",
                                       "is_complete": False})
        self.assertTrue(os.path.exists(os.path.join(self.machine.root, "journal", "C.active")))
        cats = {c["id"]: c for c in result["categories"]}
        probe = cats["index_probe"]["items"]
        self.assertEqual(len(probe), 1)
        self.assertGreater(probe[0]["size_bytes"], 5)
        # The system scanner got the same index: its recycle bin comes from the index's records.
        bin_item = [i for i in cats["system_cleanup"]["items"] if i["rule_id"] == "recycle-bin"][0]
        self.assertEqual(bin_item["size_bytes"], 42)

    def test_failed_activation_falls_back(self):
        result, progress = self.scan("not_elevated")
        self.assertEqual(progress[0]["phase"], "正在建立全卷索引（USN 快路径）...")
        self.assertFalse(os.path.exists(os.path.join(self.machine.root, "journal", "C.active")))
        ids = [c["id"] for c in result["categories"]]
        self.assertEqual(ids, ["system_cleanup"])  # the probe got no index: its empty category is dropped
        bin_item = [i for i in result["categories"][0]["items"] if i["rule_id"] == "recycle-bin"][0]
        self.assertEqual(bin_item["size_bytes"], 42)


if __name__ == "__main__":
    try:
        harness_support.main()
    finally:
        if _wine_scratch:
            shutil.rmtree(_wine_scratch, ignore_errors=True)
