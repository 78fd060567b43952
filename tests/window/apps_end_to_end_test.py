"""End to end under Xvfb: the apps tab and the update dialog of the real program and page.

A small simulated machine holds one application (its uninstaller a stand-in script) in the
registry. Every click is a real pointer event (xdotool): a scan from the home view, the result
view's "应用卸载" tab lists the application, "卸载" shows the toast and the machine's launched.log
records the start; the title bar's update button opens the dialog, which reports clearly that the
check failed (the simulated machine is offline). Every wait only guards against a hang.

Re-runs itself under xvfb-run; exits with 77 (skipped) when xvfb-run is not installed.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from program_session import LOCAL, Program, shown, wait_for  # noqa: E402

UNINSTALLER = "C:\\Program Files\\Tool A\\uninst.exe"

options = None


def make_machine(root):
    host = os.path.join(root, "C", "Program Files", "Tool A", "uninst.exe")
    os.makedirs(os.path.dirname(host))
    with open(host, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(host, 0o755)
    os.makedirs(os.path.join(root, "C", *LOCAL.split("\\")[1:], "Temp"))
    os.makedirs(os.path.join(root, "registry"))
    escaped = UNINSTALLER.replace("\\", "\\\\")
    with open(os.path.join(root, "registry", "HKLM.reg"), "w", encoding="utf-8") as f:
        f.write("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ToolA]\n"
                '"DisplayName"="Tool A"\n"Publisher"="A Inc"\n"EstimatedSize"=dword:00000800\n'
                f'"UninstallString"="\\"{escaped}\\" /S"\n')
    with open(os.path.join(root, "machine.json"), "w", encoding="utf-8") as f:
        json.dump({"elevation": "elevated",
                   "drives": [{"letter": "C", "type": "fixed", "label": "系统", "capacity": 64 * 1024 ** 3}]}, f)


class AppsEndToEnd(unittest.TestCase):
    def test_uninstall_from_the_apps_tab_and_the_update_dialog(self):
        scratch = tempfile.mkdtemp(prefix="velmora-apps-e2e.")
        machine = os.path.join(scratch, "machine")
        os.makedirs(machine)
        make_machine(machine)
        program = Program(options.program, machine, scratch, probe=True)
        passed = False
        try:
            geometry = program.window()
            program.start_button(geometry)
            start = wait_for("the start button", lambda: shown(program, ".idle-actions .btn-primary", "开始扫描",
                                                               view="IDLE"))
            program.click(geometry, start[0])

            tab = wait_for("the apps tab", lambda: shown(program, ".result-tab", "应用卸载", view="RESULT"))
            program.click(geometry, tab[0])
            row = wait_for("the application", lambda: shown(program, ".apps-row", "Tool A"))
            self.assertIn("A Inc", row[0]["text"])
            self.assertIn("2.0 MB", row[0]["text"])
            summary = wait_for("the header", lambda: shown(program, ".apps-summary"))
            self.assertEqual(summary[0]["text"], "C: 盘共 1 个应用 合计占用 2.0 MB")

            program.click(geometry, wait_for("the uninstall button", lambda: shown(program, ".apps-uninstall", "卸载"))[0])
            wait_for("the toast", lambda: shown(program, ".toast", "已启动「Tool A」的卸载程序，请按向导完成"))
            launched = os.path.join(machine, "launched.log")
            line = wait_for("the launch record", lambda: os.path.exists(launched) and open(launched).read())
            self.assertEqual(line, f"{UNINSTALLER}\t/S\televated\n")

            update = wait_for("the update button", lambda: shown(program, ".title-bar-btn", title="检查更新"))
            program.click(geometry, update[0])
            error = wait_for("the failed check", lambda: shown(program, ".update-error"))
            self.assertTrue(error[0]["text"].startswith("检查更新失败："), error[0]["text"])
            self.assertIn("离线", error[0]["text"])
            self.assertTrue(shown(program, ".update-title", "检查更新"))
            self.assertTrue(shown(program, ".update-footer button", "关闭"))
            passed = True
        finally:
            program.stop()
            if passed:
                shutil.rmtree(scratch, ignore_errors=True)
            else:
                print("kept for inspection: " + scratch, file=sys.stderr)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options, rest = parser.parse_known_args()
    xsession.run_tests_on_virtual_screen(rest)


if __name__ == "__main__":
    main()
