"""The special clean routines through execute_clean in velmora-harness, on a simulated machine:
each id at its own location, each path-taking id refused on another path, and the tools
(vssadmin, DISM, net, powercfg) played by the canned tool, which records its runs."""
import hashlib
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

UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
SHADOWS = "C:\\System Volume Information\\shadows"


def tree(host_dir):
    """Every entry below a host folder: relative path -> size and SHA-256 (or "dir"/"link")."""
    out = {}
    for base, dirs, files in os.walk(host_dir):
        for name in dirs + files:
            p = os.path.join(base, name)
            rel = os.path.relpath(p, host_dir)
            if os.path.islink(p):
                out[rel] = "link " + os.readlink(p)
            elif os.path.isdir(p):
                out[rel] = "dir"
            else:
                with open(p, "rb") as f:
                    data = f.read()
                out[rel] = "%d %s" % (len(data), hashlib.sha256(data).hexdigest())
    return out


class Machine:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-special-")
        self.root = os.path.join(self.dir, "machine")
        for d in ["C/Windows/System32", "C/ProgramData", "C/Users/u/AppData/Local/Temp", "D", "registry"]:
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({"VELMORA_SIM_ROOT": self.root, "SystemDrive": "C:", "SystemRoot": "C:\\Windows",
                         "windir": "C:\\Windows", "ProgramData": "C:\\ProgramData", "USERPROFILE": "C:\\Users\\u",
                         "APPDATA": "C:\\Users\\u\\AppData\\Roaming", "TEMP": "C:\\Users\\u\\AppData\\Local\\Temp",
                         "LOCALAPPDATA": "C:\\Users\\u\\AppData\\Local"})
        with open(os.path.join(self.root, "machine.json"), "w") as f:
            json.dump({"elevation": "elevated", "drives": [{"letter": "C", "capacity": 10 ** 9},
                                                           {"letter": "D", "capacity": 10 ** 9}]}, f)
        self.canned = os.path.join(os.path.dirname(harness_support.options().harness), "velmora_canned_tool")

    def host(self, windows_path):
        return os.path.join(self.root, windows_path[0].upper(), *[p for p in windows_path[3:].split("\\") if p])

    def put(self, windows_path, size):
        path = self.host(windows_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"v" * size)
        return path

    def tool(self, name, conf):
        """Installs the canned tool as C:\\Windows\\System32\\<name> with its conf lines."""
        path = self.host("C:\\Windows\\System32\\" + name)
        shutil.copyfile(self.canned, path)
        os.chmod(path, 0o755)
        with open(path + ".conf", "w", newline="") as f:
            f.write(conf)
        return path

    def runs(self, tool_path):
        if not os.path.exists(tool_path + ".runs"):
            return []
        with open(tool_path + ".runs", encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def record_bytes(self, tool_path):
        """The bytes the stand-in's own records take on C: (they count against freed space)."""
        return sum(os.path.getsize(tool_path + s) for s in [".args", ".runs", ".stdin_runs"]
                   if os.path.exists(tool_path + s))

    def registry(self, text):
        with open(os.path.join(self.root, "registry", "HKLM.reg"), "w", encoding="utf-8", newline="") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + text)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def target(path, rule_id, size=0):
    return {"path": path, "sizeBytes": size, "category": "system_cleanup", "ruleId": rule_id}



class SpecialRoutines(unittest.TestCase):
    def setUp(self):
        if windows_lane():
            self.skipTest("the routines' machine is the simulated one")
        self.m = Machine()

    def tearDown(self):
        if hasattr(self, "m"):
            self.m.close()

    def clean(self, targets):
        h = Harness(env=self.m.env)
        h.send(1, "execute_clean", {"targets": targets})
        answer, before = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        self.assertIn("ok", answer, answer)
        return answer["ok"], before

    def entries(self, report):
        return [(e["path"], e["result"], e["skip_reason"]) for e in report["skipped"]]

    def test_each_id_at_its_location(self):
        m = self.m
        m.put("C:\\hiberfil.sys", 4096)
        m.tool("powercfg.exe", "exit=1\ncase=/h off\nexit=0\ndelete=C:\\hiberfil.sys\n")
        logs = "C:\\Windows\\System32\\winevt\\Logs"
        m.put(logs + "\\Archive-System-1.evtx", 100)
        m.put(logs + "\\Archive-Application-2.evtx", 50)
        keep_log = m.put(logs + "\\System.evtx", 30)
        explorer = "C:\\Users\\u\\AppData\\Local\\Microsoft\\Windows\\Explorer"
        m.put(explorer + "\\thumbcache_256.db", 70)
        m.put(explorer + "\\iconcache_32.db", 20)
        keep_explorer = m.put(explorer + "\\other.db", 10)
        m.put("C:\\Windows.old\\Windows\\x.bin", 200)
        m.put("C:\\$Windows.~BT\\a.bin", 10)
        m.put("C:\\$Windows.~WS\\b.bin", 20)
        m.put("C:\\Windows\\MEMORY.DMP", 300)
        m.put("C:\\Windows\\Minidump\\1.dmp", 40)
        m.put("C:\\$Recycle.Bin\\S-1-5-21\\$RABC.txt", 500)
        d_bin = m.put("D:\\$Recycle.Bin\\S-1-5-21\\$RDEF.txt", 600)
        download = m.put("C:\\Users\\u\\Downloads\\old.zip", 80)
        m.registry("[HKEY_LOCAL_MACHINE\\%s\\Leftover]\r\n\"DisplayName\"=\"x\"\r\n\r\n"
                   "[HKEY_LOCAL_MACHINE\\%s\\Kept]\r\n\"DisplayName\"=\"y\"\r\n" % (UNINSTALL, UNINSTALL))

        report, before = self.clean([
            target("C:\\hiberfil.sys", "hibernation-file", 4096),
            target(logs, "system-event-logs"),
            target(explorer, "thumbnail-cache"),
            target("C:\\Windows.old", "windows-old"),
            target("C:\\$Windows.~BT", "windows-upgrade-temp"),
            target("c:\\$windows.~ws\\", "windows-upgrade-temp"),
            target("C:\\Windows\\MEMORY.DMP", "memory-dump"),
            target("C:\\Windows\\Minidump", "minidump"),
            target("C:\\$Recycle.Bin", "recycle-bin"),
            target("HKLM\\%s\\Leftover" % UNINSTALL, "registry_invalid"),
            target("HKLM\\%s\\Missing" % UNINSTALL, "registry_invalid"),
            target("C:\\Users\\u\\Downloads\\old.zip", "download-file", 80),
        ])
        self.assertEqual(self.entries(report), [])
        self.assertEqual(report["freed_bytes"], 4096 + 150 + 90 + 200 + 10 + 20 + 300 + 40 + 500 + 80)
        self.assertEqual(report["items_count"], 12)
        # C: gained space (less than freed: the clean log and the history row are written there).
        self.assertGreater(report["actual_freed_bytes"], 0)
        for gone in ["C:\\hiberfil.sys", "C:\\Windows.old", "C:\\$Windows.~BT", "C:\\$Windows.~WS",
                     "C:\\Windows\\MEMORY.DMP", "C:\\Windows\\Minidump"]:
            self.assertFalse(os.path.exists(m.host(gone)), gone)
        self.assertEqual(sorted(os.listdir(m.host(logs))), ["System.evtx"])
        self.assertEqual(sorted(os.listdir(m.host(explorer))), ["other.db"])
        self.assertEqual(os.listdir(m.host("C:\\$Recycle.Bin")), [])
        self.assertTrue(os.path.exists(d_bin) and os.path.exists(keep_log) and os.path.exists(keep_explorer))
        self.assertFalse(os.path.exists(download))
        with open(os.path.join(m.root, "registry", "HKLM.reg"), "rb") as f:
            hive = f.read().decode("utf-16")
        self.assertNotIn("Leftover", hive)
        self.assertIn("Kept", hive)

    def test_recycle_bin_of_another_drive_and_an_empty_bin(self):
        m = self.m
        keep = m.put("C:\\$Recycle.Bin\\S-1\\$Rc.txt", 10)
        m.put("D:\\$Recycle.Bin\\S-1\\$Rd.txt", 600)
        os.makedirs(m.host("C:\\Empty\\$Recycle.Bin"))
        report, _ = self.clean([target("D:\\$Recycle.Bin", "recycle-bin"), target("D:\\$Recycle.Bin", "recycle-bin")])
        # The second finds the bin empty: success, nothing freed, no warning.
        self.assertEqual(self.entries(report), [])
        self.assertEqual(report["freed_bytes"], 600)
        self.assertTrue(os.path.exists(keep))

    def test_registry_refusals(self):
        m = self.m
        m.registry("[HKEY_LOCAL_MACHINE\\%s\\Parent\\Child]\r\n\"DisplayName\"=\"x\"\r\n" % UNINSTALL)
        report, _ = self.clean([
            target("hklm\\%s\\Parent" % UNINSTALL.lower(), "registry_invalid"),
            target("HKLM\\%s\\Parent" % UNINSTALL, "registry_invalid"),
            target("HKCU\\%s\\Parent" % UNINSTALL, "registry_invalid"),
        ])
        self.assertEqual([(e["result"], e["skip_reason"]) for e in report["skipped"]], [
            ("skipped", "unknown"), ("skipped", "permission_denied"), ("skipped", "system_protected")])

    def test_registry_entry_of_an_installed_program_stays(self):
        # Only an entry that is still a leftover when the clean runs is deleted, whoever named it;
        # its paths are the machine's own (the user's variables lead elsewhere), and a folder gone
        # from where any user may create and rename proves nothing.
        m = self.m
        m.put("C:\\Program Files\\App\\app.exe", 1)
        m.put("C:\\Program Files\\Other\\uninst.exe", 1)
        m.env["ProgramFiles"] = "C:\\Users\\u\\fakepf"
        expand = "hex(2):" + ",".join("%02x" % b for b in "%ProgramFiles%\\App\0".encode("utf-16-le"))
        kept = ("skipped", "system_protected")
        cases = [
            ("Installed", '"InstallLocation"="C:\\\\Program Files\\\\App"', kept),
            ("QuotedInstalled", '"InstallLocation"="\\"C:\\\\Program Files\\\\App\\""', kept),
            ("WithUninstaller", '"UninstallString"="\\"C:\\\\Program Files\\\\Other\\\\uninst.exe\\" /S"', kept),
            ("MsiEntry", '"UninstallString"="MsiExec.exe /X{0000}"', kept),
            ("RealApp", '"InstallLocation"=' + expand, kept),
            ("GoneFromTheRoot", '"InstallLocation"="C:\\\\SomeApp"', kept),
            ("UninstallerGoneFromTheRoot", '"UninstallString"="C:\\\\Gone\\\\uninst.exe /S"', kept),
            ("Gone", '"InstallLocation"="C:\\\\Program Files\\\\Gone"', None),
            ("GoneUninstaller", '"UninstallString"="C:\\\\Program Files\\\\Gone\\\\uninst.exe /S"', None),
            ("NoValues", '"DisplayName"="x"', None),
        ]
        m.registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
                   '"ProgramFilesDir"="C:\\\\Program Files"\r\n\r\n' +
                   "".join("[HKEY_LOCAL_MACHINE\\%s\\%s]\r\n%s\r\n\r\n" % (UNINSTALL, name, value)
                           for name, value, _ in cases))
        report, _ = self.clean([target("HKLM\\%s\\%s" % (UNINSTALL, name), "registry_invalid_uninstall")
                                for name, _, _ in cases])
        skipped = {e["path"].rsplit("\\", 1)[1]: (e["result"], e["skip_reason"]) for e in report["skipped"]}
        self.assertEqual(skipped, {name: outcome for name, _, outcome in cases if outcome})
        with open(os.path.join(m.root, "registry", "HKLM.reg"), "rb") as f:
            raw = f.read()
        hive = raw.decode("utf-16") if raw[:2] == b"\xff\xfe" else raw.decode("utf-8")
        for name, _, outcome in cases:
            self.assertEqual("\\%s]" % name in hive, outcome is not None, name)

    def test_wrong_paths_are_refused_untouched(self):
        m = self.m
        victim = "C:\\Users\\u\\Documents\\victim"
        m.put(victim + "\\Archive-1.evtx", 11)
        m.put(victim + "\\thumbcache_1.db", 12)
        m.put(victim + "\\s.txt", 13)
        m.put(victim + "\\sub\\deep.txt", 14)
        m.put("C:\\Users\\u\\Downloads\\in.zip", 1)
        m.tool("powercfg.exe", "exit=0\n")
        os.symlink(m.host(victim), m.host("C:\\Windows.old"))
        before_tree = tree(m.host("C:\\Users\\u\\Documents"))
        ids = ["hibernation-file", "system-event-logs", "thumbnail-cache", "windows-old", "windows-upgrade-temp",
               "memory-dump", "minidump", "recycle-bin", "download-file"]
        targets = [target(victim, i) for i in ids] + [
            target(victim + "\\s.txt", "hibernation-file"),
            target(victim + "\\s.txt", "memory-dump"),
            target("C:\\Users\\u\\Downloads\\..\\Documents\\victim\\s.txt", "download-file"),
            target("C:\\Users\\u\\DownloadsX\\s.txt", "download-file"),
            target("C:\\Windows.old", "windows-old"),
        ]
        report, _ = self.clean(targets)
        self.assertEqual([(e["result"], e["skip_reason"]) for e in report["skipped"]],
                         [("skipped", "system_protected")] * len(targets))
        self.assertEqual(tree(m.host("C:\\Users\\u\\Documents")), before_tree)
        self.assertEqual(m.runs(m.host("C:\\Windows\\System32\\powercfg.exe")), [])

    def test_tool_ids_on_another_path_run_no_tool(self):
        # The tools act on the whole system drive: a target that does not name their place was
        # not found by a scan, so no tool runs and the caches they would empty stay.
        m = self.m
        tools = [m.tool(name, "exit=0\n") for name in ["vssadmin.exe", "Dism.exe", "net.exe"]]
        m.put("C:\\Windows\\SoftwareDistribution\\Download\\a\\pkg.cab", 700)
        do_cache = "C:\\Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\" \
                   "DeliveryOptimization\\Cache"
        m.put(do_cache + "\\x.bin", 400)
        victim = "C:\\Users\\u\\Videos"
        m.put(victim + "\\clip.mp4", 50)
        before = tree(m.root)
        ids = ["winsxs-component-store", "vss-delete-old", "vss-resize-quota", "windows-update-download",
               "delivery-optimization"]
        targets = [target(victim, i) for i in ids] + [
            target("D:\\System Volume Information", "vss-delete-old"),
            target("C:\\System Volume Information\\x", "vss-resize-quota"),
            target("C:\\Windows\\WinSxS\\..\\System32", "winsxs-component-store"),
            target(do_cache, "windows-update-download"),
            target("C:\\Windows\\SoftwareDistribution\\Download", "delivery-optimization"),
        ]
        report, _ = self.clean(targets)
        self.assertEqual([(e["path"], e["result"], e["skip_reason"]) for e in report["skipped"]],
                         [(t["path"], "skipped", "system_protected") for t in targets])
        self.assertEqual(report["freed_bytes"], 0)
        for tool in tools:
            self.assertEqual(m.runs(tool), [], tool)
        # The program's own files (its app data, the machine's clean lock) aside.
        own = lambda k: "Velmora" in k or k == "clean.lock"  # noqa: E731
        after = {k: v for k, v in tree(m.root).items() if not own(k)}
        self.assertEqual(after, {k: v for k, v in before.items() if not own(k)})

    def test_shadow_copies(self):
        m = self.m
        vss = m.tool("vssadmin.exe", "case=list shadows*\nvss_list=%s\ncase=delete shadows*\nvss_delete_oldest=%s\n"
                                     "append_stdin=\n" % (SHADOWS, SHADOWS))
        for i, size in enumerate([1000, 2000, 3000]):
            m.put("%s\\%d" % (SHADOWS, i), size)
        report, events = self.clean([target("C:\\System Volume Information", "vss-delete-old")])
        self.assertEqual(self.entries(report), [])
        # Freed is what C:'s free space gained: the two copies less what the stand-in recorded.
        self.assertLessEqual(report["freed_bytes"], 3000)
        self.assertGreaterEqual(report["freed_bytes"], 3000 - m.record_bytes(vss))
        self.assertEqual(os.listdir(m.host(SHADOWS)), ["2"])
        self.assertEqual(m.runs(vss), [["list", "shadows", "/for=C:"]] + [["delete", "shadows", "/for=C:", "/oldest"]] * 2)
        with open(vss + ".stdin_runs", "rb") as f:
            self.assertEqual(f.read(), b"y\r\ny\r\n")
        phases = [e["payload"]["phase"] for e in events if e.get("event") == "deep_clean_progress"]
        self.assertEqual(phases, ["正在删除旧还原点 1/2…", "正在删除旧还原点 2/2…"])

        # One copy left: nothing to delete, success with no bytes.
        os.remove(vss + ".runs")
        report, _ = self.clean([target("C:\\System Volume Information", "vss-delete-old")])
        self.assertEqual((self.entries(report), report["freed_bytes"]), ([], 0))
        self.assertEqual(m.runs(vss), [["list", "shadows", "/for=C:"]])

    def test_shadow_copy_failures(self):
        m = self.m
        for i in range(3):
            m.put("%s\\%d" % (SHADOWS, i), 100)
        cases = [
            # A refused listing is a failure, not "nothing to delete".
            ("case=list shadows*\nvss_list=%s\nexit=2\n" % SHADOWS, [["list", "shadows", "/for=C:"]]),
            # The first two deletions fail: stop.
            ("case=list shadows*\nvss_list=%s\ncase=delete shadows*\nexit=1\n" % SHADOWS,
             [["list", "shadows", "/for=C:"]] + [["delete", "shadows", "/for=C:", "/oldest"]] * 2),
        ]
        for conf, runs in cases:
            vss = m.tool("vssadmin.exe", conf)
            if os.path.exists(vss + ".runs"):
                os.remove(vss + ".runs")
            report, _ = self.clean([target("C:\\System Volume Information", "vss-delete-old")])
            self.assertEqual([(e["result"], e["skip_reason"]) for e in report["skipped"]], [("skipped", "unknown")])
            self.assertEqual(m.runs(vss), runs)
            self.assertEqual(len(os.listdir(m.host(SHADOWS))), 3)

    def test_shadow_copy_deletion_goes_on_after_a_late_success(self):
        m = self.m
        for i in range(4):
            m.put("%s\\%d" % (SHADOWS, i), 100)
        # The first deletion fails, the later ones succeed: all three are tried.
        vss = m.host("C:\\Windows\\System32\\vssadmin.exe")
        count = os.path.join(m.dir, "deletions")
        with open(vss, "w") as f:
            f.write("#!/bin/sh\n"
                    "case \"$1\" in\n"
                    "  list) for i in 0 1 2 3; do printf '   Shadow Copy Volume: "
                    "\\\\\\\\?\\\\GLOBALROOT\\\\Device\\\\HarddiskVolumeShadowCopy%%s\\r\\n' $i; done; exit 0 ;;\n"
                    "  delete) cat >/dev/null; n=$(cat '%s' 2>/dev/null || echo 0); echo $((n + 1)) > '%s'\n"
                    "          [ \"$n\" = 0 ] && exit 1; exit 0 ;;\n"
                    "esac\n" % (count, count))
        os.chmod(vss, 0o755)
        report, _ = self.clean([target("C:\\System Volume Information", "vss-delete-old")])
        self.assertEqual(self.entries(report), [])
        with open(count) as f:
            self.assertEqual(f.read().strip(), "3")

    def test_shadow_storage_limit(self):
        m = self.m
        for exit_code, expected in [(0, []), (2, [("skipped", "unknown")])]:
            vss = m.tool("vssadmin.exe", "exit=%d\n" % exit_code)
            if os.path.exists(vss + ".runs"):
                os.remove(vss + ".runs")
            report, _ = self.clean([target("C:\\System Volume Information", "vss-resize-quota")])
            self.assertEqual([(e["result"], e["skip_reason"]) for e in report["skipped"]], expected)
            self.assertEqual(m.runs(vss), [["resize", "shadowstorage", "/for=C:", "/on=C:", "/maxsize=2GB"]])

    def test_component_store(self):
        m = self.m
        progress = "[=====                      10.0%                          ]\r" \
                   "[==========================100.0%==========================]\r\n"
        cases = [(3010, True, []), (87, True, []), (87, False, [("skipped", "unknown")])]
        for code, frees, expected in cases:
            m.put("C:\\Windows\\WinSxS\\Temp\\PendingDeletes\\p.bin", 5000)
            dism = m.tool("Dism.exe", "exit=%d\n%s" % (code, "remove_tree=C:\\Windows\\WinSxS\\Temp\\PendingDeletes\n"
                                                       if frees else ""))
            with open(dism + ".stdout", "w", newline="") as f:
                f.write("Deployment Image Servicing and Management tool\r\n" + progress)
            records = m.record_bytes(dism)
            report, events = self.clean([target("C:\\Windows\\WinSxS", "winsxs-component-store")])
            self.assertEqual([(e["result"], e["skip_reason"]) for e in report["skipped"]], expected, code)
            # Freed is what C:'s free space gained while the tool ran.
            self.assertEqual(report["freed_bytes"], 5000 - (m.record_bytes(dism) - records) if frees else 0, code)
            self.assertEqual(m.runs(dism)[-1], ["/Online", "/Cleanup-Image", "/StartComponentCleanup", "/LogLevel", "1"])
            phases = [e["payload"]["phase"] for e in events if e.get("event") == "deep_clean_progress"]
            self.assertEqual(phases[1:], ["[=====                      10.0%                          ]",
                                          "[==========================100.0%==========================]"])
            shutil.rmtree(m.host("C:\\Windows\\WinSxS"), ignore_errors=True)

    def test_update_and_delivery_caches_stop_and_start_services(self):
        m = self.m
        net = m.tool("net.exe", "exit=2\n")
        m.put("C:\\Windows\\SoftwareDistribution\\Download\\a\\pkg.cab", 700)
        m.put("C:\\Windows\\System32\\catroot2\\edb.log", 30)
        do_cache = "C:\\Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\" \
                   "DeliveryOptimization\\Cache"
        m.put(do_cache + "\\x.bin", 400)
        report, _ = self.clean([target("C:\\Windows\\SoftwareDistribution\\Download", "windows-update-download"),
                                target(do_cache, "delivery-optimization")])
        self.assertEqual(self.entries(report), [])
        self.assertEqual(report["freed_bytes"], 1130)
        services = ["wuauserv", "cryptSvc", "bits", "msiserver"]
        self.assertEqual(m.runs(net), [["stop", s] for s in services] + [["start", s] for s in services] +
                         [["stop", "DoSvc"], ["start", "DoSvc"]])
        for d in ["C:\\Windows\\SoftwareDistribution\\Download", "C:\\Windows\\System32\\catroot2", do_cache]:
            self.assertEqual(os.listdir(m.host(d)), [], d)

    def test_powercfg_failure_is_permission_denied(self):
        m = self.m
        keep = m.put("C:\\hiberfil.sys", 4096)
        m.tool("powercfg.exe", "exit=1\n")
        report, _ = self.clean([target("C:\\hiberfil.sys", "hibernation-file", 4096)])
        self.assertEqual([(e["result"], e["skip_reason"]) for e in report["skipped"]],
                         [("skipped", "permission_denied")])
        self.assertTrue(os.path.exists(keep))


if __name__ == "__main__":
    harness_support.main()
