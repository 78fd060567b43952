"""The installed-applications commands through velmora-harness on a simulated machine: the list
as the page reads it, and uninstallers started through the shell stand-in, which records every
start in launched.log. (The Windows lane reads the registry in tests/apps; starting a GUI
program and the elevation routes cannot be watched under Wine, which always runs elevated.)"""
import datetime
import glob
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402

U = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
GUID = "{12345678-1234-1234-1234-123456789012}"
LAUNCH_FAILED = ("启动卸载程序失败（Windows 错误: %s）。"
                 "可能原因：卸载程序缺失、权限不足或用户取消了 UAC 确认。")
CHANGEABLE = "卸载程序所在位置可被普通用户改动，以普通权限启动 path="
REFUSED_ELEVATION = ("该程序的卸载程序位于普通用户可改动的位置，为安全起见未以管理员权限启动；"
                     "请在 Windows 设置的“应用”中卸载它")


def canned_tool():
    folder = os.path.dirname(os.path.abspath(harness_support.options().harness))
    return os.path.join(folder, "velmora_canned_tool")


class Hex1(str):
    """A REG_SZ value written as regedit writes one that a quoted string cannot hold: hex(1),
    UTF-16LE with its terminating NUL."""


def reg_file(root, entries):
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in entries.items():
        lines.append("[%s\\%s\\%s]" % (root, U, key))
        for name, value in values.items():
            if isinstance(value, Hex1):
                data = (value + "\0").encode("utf-16-le")
                lines.append('"%s"=hex(1):%s' % (name, ",".join("%02x" % b for b in data)))
            elif isinstance(value, int):
                lines.append('"%s"=dword:%08x' % (name, value))
            elif isinstance(value, tuple):  # ("expand", text): REG_EXPAND_SZ
                data = (value[1] + "\0").encode("utf-16-le")
                lines.append('"%s"=hex(2):%s' % (name, ",".join("%02x" % b for b in data)))
            else:
                lines.append('"%s"="%s"' % (name, value.replace("\\", "\\\\").replace('"', '\\"')))
        lines.append("")
    return "\n".join(lines)


class InstalledApps(unittest.TestCase):
    def setUp(self):
        if windows_lane():
            self.skipTest("the shell stand-in and its launched.log belong to the simulated machine")
        self.dir = tempfile.mkdtemp(prefix="velmora-apps-")
        self.root = os.path.join(self.dir, "machine")
        for folder in ("C/Users/u/AppData/Local", "C/Windows/System32", "C/Program Files/Tool A", "D", "registry"):
            os.makedirs(os.path.join(self.root, folder))
        self.tool = os.path.join(self.root, "C", "Program Files", "Tool A", "unins000.exe")
        shutil.copy(canned_tool(), self.tool)
        self.msiexec = os.path.join(self.root, "C", "Windows", "System32", "msiexec.exe")
        shutil.copy(canned_tool(), self.msiexec)
        tool = "C:\\Program Files\\Tool A\\unins000.exe"
        self.write("HKLM", reg_file("HKEY_LOCAL_MACHINE", {
            "ToolA": {"DisplayName": "Tool A", "Publisher": "A Inc", "DisplayVersion": "2.1",
                      "InstallDate": "20240105", "EstimatedSize": 2048,
                      "InstallLocation": "C:\\Program Files\\Tool A",
                      "UninstallString": '"%s" /S --x "a b"' % tool},
            "ToolAPlain": {"DisplayName": "Tool A plain", "UninstallString": tool + " /quiet"},
            "MsiApp": {"DisplayName": "Msi App", "UninstallString": "MsiExec.exe /X" + GUID},
            "Hidden": {"DisplayName": "Hidden", "SystemComponent": 1, "UninstallString": tool},
            "NoCommand": {"DisplayName": "No Command"},
            "EmptyProgram": {"DisplayName": "Empty Program", "UninstallString": '"" /S'},
            "Gone": {"DisplayName": "Gone", "UninstallString": "C:\\Gone\\u.exe /S"},
            "Relative": {"DisplayName": "Relative", "UninstallString": "..\\..\\Program Files\\Tool A\\unins000.exe"},
        }))
        self.write("HKCU", reg_file("HKEY_CURRENT_USER", {
            "UserTool": {"DisplayName": "User Tool", "UninstallString": '"%s" /user' % tool},
        }))
        self.machine({"elevation": "elevated"})
        self.env = dict(os.environ, VELMORA_SIM_ROOT=self.root, USERPROFILE="C:\\Users\\u",
                        LOCALAPPDATA="C:\\Users\\u\\AppData\\Local")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, hive, text):
        with open(os.path.join(self.root, "registry", hive + ".reg"), "w", encoding="utf-8") as f:
            f.write(text)

    def machine(self, config):
        with open(os.path.join(self.root, "machine.json"), "w") as f:
            json.dump(config, f)

    def launches(self):
        path = os.path.join(self.root, "launched.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line.split("\t") for line in f.read().splitlines()]

    def tool_args(self, tool):
        """The arguments of the started stand-in (it writes them next to itself once it runs)."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(tool + ".args"):
                with open(tool + ".args", encoding="utf-8") as f:
                    text = f.read()
                if text.endswith("\n") or text == "":
                    return text.splitlines()
            time.sleep(0.02)
        self.fail("the uninstaller did not start: " + tool)

    def calls(self, *calls, flags=()):
        h = Harness(*flags, env=self.env)
        answers = []
        for i, (cmd, args) in enumerate(calls):
            h.send(i, cmd, args)
            answer, _ = h.answer(i)
            answers.append(answer["ok"] if "ok" in answer else {"err": answer["err"]})
        self.assertEqual(h.close()[1], 0)
        return answers

    def test_list_as_the_page_reads_it(self):
        apps, on_d = self.calls(("get_installed_apps", {}), ("get_installed_apps", {"drive": "D"}))
        self.assertEqual(list(apps[0].items()), [
            ("name", "Tool A"), ("publisher", "A Inc"), ("version", "2.1"), ("sizeBytes", 2048 * 1024),
            ("installDate", "20240105"), ("canUninstall", True), ("keyName", "ToolA"), ("source", "HKLM64")])
        names = [a["name"] for a in apps]
        self.assertNotIn("Hidden", names)
        self.assertIn("User Tool", names)
        self.assertEqual([a for a in apps if a["name"] == "No Command"][0]["canUninstall"], False)
        self.assertEqual(on_d, [])

    def test_uninstallers_start_with_their_parameters(self):
        tool = "C:\\Program Files\\Tool A\\unins000.exe"
        answer, = self.calls(("uninstall_app", {"keyName": "ToolA", "source": "HKLM64"}))
        self.assertIsNone(answer)
        self.assertEqual(self.tool_args(self.tool), ["/S", "--x", "a b"])
        self.assertEqual(self.launches(), [[tool, '/S --x "a b"', "elevated"]])

        os.remove(self.tool + ".args")
        answer, = self.calls(("uninstall_app", {"keyName": "toolaplain", "source": "HKLM64"}))
        self.assertIsNone(answer)
        self.assertEqual(self.tool_args(self.tool), ["/quiet"])

        # A bare MsiExec.exe is Windows' own, from the system folder.
        answer, = self.calls(("uninstall_app", {"keyName": "MsiApp", "source": "HKLM64"}))
        self.assertIsNone(answer)
        self.assertEqual(self.tool_args(self.msiexec), ["/X" + GUID])
        self.assertEqual(self.launches()[-1], ["C:\\Windows\\System32\\MsiExec.exe", "/X" + GUID, "elevated"])

        # The user's own entry never starts with the elevated program's rights.
        os.remove(self.tool + ".args")
        answer, = self.calls(("uninstall_app", {"keyName": "UserTool", "source": "HKCU"}))
        self.assertIsNone(answer)
        self.assertEqual(self.tool_args(self.tool), ["/user"])
        self.assertEqual(self.launches()[-1], [tool, "/user", "not_elevated"])

    def test_failures_start_nothing(self):
        cases = [
            ({"keyName": "ToolA", "source": "HKLM99"}, {}, "无效的应用来源标识"),
            ({"keyName": "Missing", "source": "HKLM64"}, {}, "未找到该应用的卸载信息"),
            ({"keyName": "Hidden", "source": "HKLM64"}, {}, "未找到该应用的卸载信息"),
            ({"keyName": "ToolA", "source": "HKLM32"}, {}, "未找到该应用的卸载信息"),
            ({"keyName": "NoCommand", "source": "HKLM64"}, {}, "该应用没有可用的卸载命令"),
            ({"keyName": "EmptyProgram", "source": "HKLM64"}, {}, "卸载命令为空，无法启动"),
            ({"keyName": "Gone", "source": "HKLM64"}, {}, "卸载程序不存在或已被删除：C:\\Gone\\u.exe"),
            ({"keyName": "Relative", "source": "HKLM64"}, {},
             "卸载程序不存在或已被删除：..\\..\\Program Files\\Tool A\\unins000.exe"),
            ({"keyName": "ToolA", "source": "HKLM64"}, {"shell_launch": "declined"}, LAUNCH_FAILED % "0x800704C7"),
            ({"keyName": "UserTool", "source": "HKCU"}, {"elevation": "elevated", "unelevated_launch": "fails"},
             LAUNCH_FAILED % "0x80070005"),
        ]
        for args, machine, message in cases:
            with self.subTest(args=args, machine=machine):
                self.machine(machine)
                answer, = self.calls(("uninstall_app", args))
                self.assertEqual(answer, {"err": message})
                self.assertEqual(self.launches(), [])
                self.assertFalse(os.path.exists(self.tool + ".args"))

    def put_tool(self, windows_path):
        host = os.path.join(self.root, windows_path[0], *windows_path[3:].split("\\"))
        os.makedirs(os.path.dirname(host), exist_ok=True)
        shutil.copy(canned_tool(), host)
        return host

    def test_where_the_uninstaller_lies_decides_its_rights(self):
        cache = "C:\\ProgramData\\Package Cache\\" + GUID
        tool = "C:\\Program Files\\Tool A\\unins000.exe"
        system = "C:\\Windows\\System32\\"
        for path in [cache + "\\x.exe", cache + "\\x.msi", "C:\\ProgramData\\Vendor\\uninst.exe",
                     "C:\\SomeApp\\uninst.exe", "C:\\Users\\Public\\Tool\\unins000.exe",
                     "D:\\Games\\X\\uninst.exe", "C:\\Program Files\\Tool A\\uninst.cmd",
                     "C:\\Program Files\\Tool A\\uninst.vbs", "C:\\Program Files\\Owned\\uninst.exe",
                     "C:\\Users\\Public\\x.dll", "C:\\Program Files\\Tool A\\x.dll",
                     "C:\\Users\\u\\fakepf\\Tool A\\unins000.exe",
                     system + "cmd.exe", system + "rundll32.exe"]:
            self.put_tool(path)
        # A link in a folder anyone may change, to the uninstaller in Program Files.
        os.symlink(self.tool, os.path.join(self.root, "C", "Users", "Public", "Tool", "link.exe"))
        writable = ["C:\\ProgramData\\Vendor", "C:\\SomeApp", "C:\\Users\\Public", "D:\\Games"]
        machine = {"elevation": "elevated", "writable_by_users": writable,
                   "folder_owners": {"C:\\Program Files\\Owned": "S-1-5-21-1-2-3-1001"}}
        entries = {
            "ProgramFiles": ('"%s" /S' % tool, [tool, "/S", "elevated"]),
            "PackageCache": ('"%s\\x.exe" /uninstall' % cache, [cache + "\\x.exe", "/uninstall", "elevated"]),
            "Vendor": ("C:\\ProgramData\\Vendor\\uninst.exe /S",
                       ["C:\\ProgramData\\Vendor\\uninst.exe", "/S", "not_elevated"]),
            "SomeApp": ("C:\\SomeApp\\uninst.exe", ["C:\\SomeApp\\uninst.exe", "", "not_elevated"]),
            "Public": ('"C:\\Users\\Public\\Tool\\unins000.exe"',
                       ["C:\\Users\\Public\\Tool\\unins000.exe", "", "not_elevated"]),
            "DataDrive": ("D:\\Games\\X\\uninst.exe", ["D:\\Games\\X\\uninst.exe", "", "not_elevated"]),
            "Owned": ("C:\\Program Files\\Owned\\uninst.exe",
                      ["C:\\Program Files\\Owned\\uninst.exe", "", "not_elevated"]),
            # What starts is the file checked, not the link that named it.
            "Linked": ('"C:\\Users\\Public\\Tool\\link.exe" /S', [tool, "/S", "elevated"]),
            "Script": ('"C:\\Program Files\\Tool A\\uninst.cmd" /S',
                       [system + "cmd.exe", '/d /s /c ""C:\\Program Files\\Tool A\\uninst.cmd" /S"', "elevated"]),
            "WindowsCmd": ('cmd.exe /c "C:\\Program Files\\Tool A\\uninst.cmd"',
                           [system + "cmd.exe", '/d /c "C:\\Program Files\\Tool A\\uninst.cmd"', "elevated"]),
            "Package": ('"%s\\x.msi" /qb' % cache, [system + "msiexec.exe", '/i "%s\\x.msi" /qb' % cache, "elevated"]),
            "Msi": ("MsiExec.exe /X" + GUID, [system + "MsiExec.exe", "/X" + GUID, "elevated"]),
            "Rundll": ('rundll32.exe "C:\\Users\\Public\\x.dll",U',
                       [system + "rundll32.exe", '"C:\\Users\\Public\\x.dll",U', "not_elevated"]),
            # A path on another machine is not looked at: it is never the administrators' own.
            "NetworkDll": ("rundll32.exe \\\\server\\share\\x.dll,U",
                           [system + "rundll32.exe", "\\\\server\\share\\x.dll,U", "not_elevated"]),
            "LongUnc": ('rundll32.exe "\\\\?\\UNC\\server\\share\\x.dll",U',
                        [system + "rundll32.exe", '"\\\\?\\UNC\\server\\share\\x.dll",U', "not_elevated"]),
            "NetworkMsi": ("MsiExec.exe /i //server/share/x.msi /qb",
                           [system + "MsiExec.exe", "/i //server/share/x.msi /qb", "not_elevated"]),
            # The long and device forms of a drive path are judged as the path itself.
            "LongDrive": ('rundll32.exe "\\\\?\\C:\\Users\\Public\\x.dll",U',
                          [system + "rundll32.exe", '"\\\\?\\C:\\Users\\Public\\x.dll",U', "not_elevated"]),
            "DeviceDrive": ('rundll32.exe \\\\.\\C:\\Users\\Public\\x.dll,U',
                            [system + "rundll32.exe", '\\\\.\\C:\\Users\\Public\\x.dll,U', "not_elevated"]),
            "LongProgramFiles": ('rundll32.exe "\\\\?\\C:\\Program Files\\Tool A\\x.dll",U',
                                 [system + "rundll32.exe", '"\\\\?\\C:\\Program Files\\Tool A\\x.dll",U',
                                  "elevated"]),
            # The machine's own Program Files, whatever the user's variable says.
            "Expanded": ('"%ProgramFiles%\\Tool A\\unins000.exe" /S', [tool, "/S", "elevated"]),
        }
        values = {key: {"DisplayName": key, "UninstallString": ("expand", command) if key == "Expanded" else command}
                  for key, (command, _) in entries.items()}
        values["Vbs"] = {"DisplayName": "Vbs", "UninstallString": '"C:\\Program Files\\Tool A\\uninst.vbs"'}
        self.write("HKLM", reg_file("HKEY_LOCAL_MACHINE", values) +
                   '\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n'
                   '"ProgramFilesDir"="C:\\\\Program Files"\n')
        self.env["ProgramFiles"] = "C:\\Users\\u\\fakepf"
        self.machine(machine)
        for key, (command, launch) in entries.items():
            with self.subTest(key=key):
                log_before = len(self.launches())
                answer, = self.calls(("uninstall_app", {"keyName": key, "source": "HKLM64"}))
                self.assertIsNone(answer)
                self.assertEqual(self.launches()[log_before:], [launch])

        # Where the start through the shell's token is refused as needing administrator rights, the
        # uninstaller is not started elevated instead.
        self.machine(dict(machine, unelevated_launch="elevation_required"))
        before = self.launches()
        answer, program_files, network = self.calls(
            ("uninstall_app", {"keyName": "SomeApp", "source": "HKLM64"}),
            ("uninstall_app", {"keyName": "ProgramFiles", "source": "HKLM64"}),
            ("uninstall_app", {"keyName": "NetworkDll", "source": "HKLM64"}), flags=("--log",))
        self.assertEqual(answer, {"err": REFUSED_ELEVATION})
        self.assertIsNone(program_files)
        self.assertEqual(network, {"err": REFUSED_ELEVATION})
        self.assertEqual(self.launches()[len(before):], [[tool, "/S", "elevated"]])
        log = self.session_log()
        self.assertIn("WARN", log)
        self.assertIn(CHANGEABLE + "C:\\SomeApp\\uninst.exe", log)
        self.assertIn(CHANGEABLE + "\\\\server\\share\\x.dll", log)

        answer, = self.calls(("uninstall_app", {"keyName": "Vbs", "source": "HKLM64"}))
        self.assertEqual(answer, {"err": "不支持的卸载程序类型: .vbs"})
        self.assertEqual(self.launches()[len(before):], [[tool, "/S", "elevated"]])
        # The user's own program under the moved variable never ran.
        self.assertFalse(os.path.exists(os.path.join(self.root, "C", "Users", "u", "fakepf", "Tool A",
                                                     "unins000.exe.args")))

    def session_log(self):
        logs = glob.glob(os.path.join(self.root, "C", "Users", "u", "AppData", "Local", "Velmora", "logs", "session_*"))
        text = ""
        for path in logs:
            with open(path, encoding="utf-8") as f:
                text += f.read()
        return text

    def test_no_program_from_the_current_folder(self):
        # With Windows' own MsiExec.exe missing, one planted in the current folder is not run.
        os.remove(self.msiexec)
        planted = os.path.join(self.dir, "MsiExec.exe")
        shutil.copy(canned_tool(), planted)
        options = harness_support.options()
        options.harness = os.path.abspath(options.harness)
        cwd = os.getcwd()
        os.chdir(self.dir)
        try:
            answer, = self.calls(("uninstall_app", {"keyName": "MsiApp", "source": "HKLM64"}))
        finally:
            os.chdir(cwd)
        self.assertEqual(answer, {"err": "卸载程序不存在或已被删除：MsiExec.exe"})
        self.assertEqual(self.launches(), [])
        self.assertFalse(os.path.exists(planted + ".args"))

    def test_log_lines(self):
        self.calls(("get_installed_apps", {"drive": "c:\\"}), ("uninstall_app", {"keyName": "ToolA", "source": "HKLM64"}),
                   ("uninstall_app", {"keyName": "Gone", "source": "HKLM64"}), flags=("--log",))
        logs = glob.glob(os.path.join(self.root, "C", "Users", "u", "AppData", "Local", "Velmora", "logs", "session_*"))
        self.assertEqual(len(logs), 1)
        with open(logs[0], encoding="utf-8") as f:
            log = f.read()
        for line in [
            'INFO',
            '[get_installed_apps] 被调用, drive=Some("c:\\\\")',
            '[get_installed_apps] 枚举完成: 4 个应用 (drive_filter=Some("C:"))',
            '[uninstall_app] 被调用 key_name=ToolA source=HKLM64',
            '[uninstall_app] 启动卸载程序 name=Tool A file=C:\\Program Files\\Tool A\\unins000.exe '
            'args=/S --x "a b"',
            '[uninstall_app] 已发起卸载请求 name=Tool A',
        ]:
            self.assertIn(line, log)
        self.assertRegex(log, r"WARN .*\[uninstall_app\] 启动卸载程序失败 error=卸载程序不存在或已被删除：C:\\Gone\\u\.exe")

    def test_a_name_cannot_forge_log_lines(self):
        # Any program of the user can write an HKCU uninstall entry, and its name reaches the log.
        # Whatever the name holds, every line of the log is one the program wrote (its own time
        # stamp), and the name is there, escaped, on the program's line.
        forged = ("2020-01-01T00:00:00.000000Z ERROR ThreadId(01) velmora::commands::clean: 1: "
                  "[execute_clean] 伪造: 已清理 18 项")
        breaks = {"\n": "\\x0a", "\r": "\\x0d", "\r\n": "\\x0d\\x0a", "\x0b": "\\x0b", "\x0c": "\\x0c",
                  "\x1c": "\\x1c", "\x85": "\\u{85}", "\u2028": "\\u{2028}", "\u2029": "\\u{2029}"}
        tail = " \x1b]0;title\x07\x1b[2J\u202etxt.exe"
        name = "Tool" + "".join(b + forged for b in breaks) + tail
        self.write("HKCU", reg_file("HKEY_CURRENT_USER", {
            "Forged": {"DisplayName": Hex1(name), "UninstallString": '"C:\\Program Files\\Tool A\\unins000.exe" /u'},
        }))
        began = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=1)
        answer, = self.calls(("uninstall_app", {"keyName": "Forged", "source": "HKCU"}), flags=("--log",))
        ended = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=1)
        self.assertIsNone(answer)
        logs = glob.glob(os.path.join(self.root, "C", "Users", "u", "AppData", "Local", "Velmora", "logs", "session_*"))
        self.assertEqual(len(logs), 1)
        with open(logs[0], encoding="utf-8") as f:
            log = f.read()
        # Python's line splitting knows every separator above.
        lines = log.splitlines()
        for line in lines:
            stamp = re.match(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})Z ", line)
            self.assertIsNotNone(stamp, line)
            when = datetime.datetime.strptime(stamp.group(1), "%Y-%m-%dT%H:%M:%S.%f").replace(
                tzinfo=datetime.timezone.utc)
            self.assertTrue(began <= when <= ended, line)
        self.assertNotIn("\x1b", log)
        self.assertNotIn("\u202e", log)
        escaped = ("Tool" + "".join(e + forged for e in breaks.values()) +
                   " \\x1b]0;title\\x07\\x1b[2J\\u{202e}txt.exe")
        self.assertEqual(len([line for line in lines if "[uninstall_app] 已发起卸载请求 name=" + escaped in line]), 1)


if __name__ == "__main__":
    harness_support.main()
