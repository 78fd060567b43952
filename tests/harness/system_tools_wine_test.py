"""The system-space tools through velmora-harness under Wine (Windows lane only), with the canned
tool standing in for vssadmin, DISM and powercfg in a Wine prefix of the test's own."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "tools")
MB = 1 << 20
GB = 1 << 30


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class SystemToolsWine(unittest.TestCase):
    def setUp(self):
        if not harness_support.options().emulator:
            self.skipTest("runs the real win32 layer under Wine")
        self.scratch = tempfile.mkdtemp(prefix="velmora-systools-wine-")
        wine_run = [c for c in harness_support.options().emulator.split(";") if c][0]
        subprocess.run([wine_run, "--init", self.scratch], check=True, capture_output=True)
        self.drive_c = os.path.join(self.scratch, "prefix", "drive_c")
        self.system32 = os.path.join(self.drive_c, "windows", "system32")
        self.env = dict(os.environ, VELMORA_WINE_SCRATCH=self.scratch)

    def tearDown(self):
        if hasattr(self, "scratch"):
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.path.join(self.scratch, "prefix")),
                           capture_output=True)
            shutil.rmtree(self.scratch, ignore_errors=True)

    def install(self, name, cases):
        """cases: (argument pattern, stdout bytes, exit code, actions); any other run exits 99."""
        exe = os.path.join(self.system32, name)
        shutil.copyfile(harness_support.options().canned_tool, exe)
        conf = "exit=99\n"
        for n, (pattern, out, code, actions) in enumerate(cases):
            with open(f"{exe}.case{n}.stdout", "wb") as f:
                f.write(out)
            conf += f"case={pattern}\nexit={code}\nstdout={name}.case{n}.stdout\n"
            conf += "".join(f"{k}={v}\n" for k, v in actions)
        with open(exe + ".conf", "w", encoding="utf-8") as f:
            f.write(conf)
        return exe

    def runs(self, exe):
        if not os.path.exists(exe + ".runs"):
            return []
        with open(exe + ".runs", encoding="utf-8") as f:
            return [line.rstrip("\r\n").split("\t") for line in f if line.strip()]

    def session(self, calls):
        h = Harness("--test-commands", env=self.env)
        h.send(0, "harness_tool_settings", {"dismProgram": "C:\\windows\\system32\\dism-standin.exe"})
        for n, (cmd, args) in enumerate(calls, start=1):
            h.send(n, cmd, args)
        answers, events = {}, []
        while len(answers) < len(calls) + 1:
            line = h.next_line()
            if "ok" in line or "err" in line:
                answers[line["id"]] = line
            else:
                events.append(line)
        rest, code = h.close()
        self.assertEqual(code, 0)
        return [answers[n] for n in range(1, len(calls) + 1)], events + rest

    def test_scan_analysis_and_hibernation_off(self):
        vss = self.install("vssadmin.exe", [
            ("list shadows /for=C:", fixture("vss-shadows-en-3.txt"), 0, []),
            ("list shadowstorage /for=C:", fixture("vss-shadowstorage-en.txt"), 0, [])])
        dism = self.install("dism-standin.exe", [
            ("/Online /Cleanup-Image /AnalyzeComponentStore", fixture("dism-analyze-zh.txt"), 0, [])])
        powercfg = self.install("powercfg.exe", [("/h off", b"", 0, [("delete", "C:\\hiberfil.sys")])])
        hiberfil = os.path.join(self.drive_c, "hiberfil.sys")
        with open(hiberfil, "wb") as f:
            f.truncate(5 * MB)

        (scan, idle), events = self.session([
            ("start_scan", {"config": {"category_filter": ["deep_system", "vss_shadows"]}}),
            ("harness_wait_background", {"timeoutMs": 60000})])
        self.assertIs(idle["ok"], True)
        cats = {c["id"]: c for c in scan["ok"]["categories"]}
        self.assertEqual(cats["vss_shadows"]["items"][0]["size_bytes"], 16837345542)
        supplements = [e["payload"] for e in events if e.get("event") == "deep_system_supplement"]
        self.assertEqual([(s["session_id"], s["items"][0]["size_bytes"]) for s in supplements],
                         [(scan["ok"]["session_id"], 2823940997)])
        self.assertEqual(self.runs(vss), [["list", "shadows", "/for=C:"], ["list", "shadowstorage", "/for=C:"]])
        self.assertEqual(self.runs(dism), [["/Online", "/Cleanup-Image", "/AnalyzeComponentStore"]])

        (analysis, off), _ = self.session([("analyze_system_space", {}),
                                           ("run_system_cleanup", {"action": "hiberfil_off"})])
        a = analysis["ok"]
        self.assertEqual((a["hiberfil_exists"], a["hiberfil_size_mb"], a["vss_used_mb"], a["vss_limit_mb"],
                          a["is_admin"]), (True, 5, 16057, None, True))
        self.assertEqual(a["notes"][0],
                         "检测到休眠文件 hiberfil.sys 占用约 0.0 GB，如不使用“休眠/快速启动”功能，可执行“关闭休眠”释放该空间")
        self.assertEqual((off["ok"]["success"], off["ok"]["freed_mb"]), (True, 5))
        self.assertFalse(os.path.exists(hiberfil))
        self.assertEqual(self.runs(powercfg), [["/h", "off"]])

    def test_disk_cleanup_without_its_registry_key(self):
        cleanmgr = self.install("cleanmgr.exe", [("/sagerun:1", b"", 0, [])])
        (out,), _ = self.session([("run_system_cleanup", {"action": "cleanmgr_full"})])
        self.assertEqual(out["ok"]["success"], False)
        self.assertEqual(out["ok"]["message"],
                         "磁盘清理初始化失败：无法打开 VolumeCaches 注册表键（错误码: WIN32_ERROR(2)）")
        self.assertEqual(self.runs(cleanmgr), [])


if __name__ == "__main__":
    harness_support.main()
