"""End to end under Xvfb: the real program, its real window and page, a scan started from the page
and a choice made in the result view.

The program (the end-to-end host: the real start-up, page and command table, with a probe in the
page that reports where an element is and what it shows) runs on a small simulated Windows
machine (temp files, caches, a crash dump, so the system scanner finds something). Every click is
a real pointer event (xdotool):
- home: the start button, once painted enabled; the session log (%LOCALAPPDATA%\\Velmora\\logs)
  shows the administrator check, then start_scan for C:\\ only after the click, then the end of
  the scan with items and bytes;
- result view: everything unticked with "全选", then Windows Temp and Prefetch ticked inside
  their category, and the counts follow;
- clean: the cleaning view runs and the completion view shows "已为您安全释放" with formatSize of
  the bytes removed (summed by find before the clean), its check mark in the safe colour on
  screen; a manifest of every file of the machine (path, size, SHA-256; the program's own
  %LOCALAPPDATA%\\Velmora aside) before and after: exactly the files under the chosen items are
  gone and every other file is unchanged.
A second run adds an orphaned profile (a folder under C:\\Users that ProfileList does not name): the
result view offers it as "孤儿用户档案" with its size, choosing it opens the confirmation, whose
continue button waits for the tick, and the clean backs the folder up and removes it.
Every wait polls with a generous bound that only guards against a hang.

Re-runs itself under xvfb-run; exits with 77 (skipped) when xvfb-run is not installed.
"""
import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from program_session import LOCAL, Program, host_path, shown, wait_for  # noqa: E402

WINDOW = (480, 680)
KIB = 1024
# The items chosen in the result view: cleaned without a file filter, so everything under them goes.
CHOSEN = ["C:\\Windows\\Temp", "C:\\Windows\\Prefetch"]

SAFE = (0x34, 0xC7, 0x59)  # the check mark of the completion view
UI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")

options = None


def format_size(n):
    """The page's own formatSize of a byte count."""
    script = f"import {{ formatSize }} from './src/lib/format.js'; process.stdout.write(formatSize({int(n)}));"
    return subprocess.run(["node", "--input-type=module", "-e", script], cwd=UI, check=True,
                          capture_output=True, text=True).stdout


def manifest(machine):
    """Every file of the machine (the program's own folder and the machine's clean lock aside):
    path -> (size, sha256)."""
    own = host_path(machine, LOCAL + "\\Velmora")
    found = {}
    for folder, _, files in os.walk(machine):
        if folder == own or folder.startswith(own + os.sep):
            continue
        for name in files:
            if folder == machine and name == "clean.lock":
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[path] = (os.path.getsize(path), hashlib.sha256(f.read()).hexdigest())
    return found


def make_machine(root):
    """A small machine: C: with a user profile, Windows temp, prefetch, a minidump and browser
    caches. Returns the bytes the system scanner must at least find (the folders it measures
    whole)."""
    def put(win_path, size, days=0):
        host = os.path.join(root, "C", *win_path.split("\\")[1:])
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(os.urandom(size))
        t = time.time() - days * 86400
        os.utime(host, (t, t))
        return size

    measured_whole = 0
    for i in range(4):
        measured_whole += put(f"C:\\Windows\\Temp\\setup{i}.tmp", (40 + i) * KIB, days=10)
    for i in range(3):
        measured_whole += put(f"C:\\Windows\\Prefetch\\APP{i}.pf", 24 * KIB, days=3)
    measured_whole += put("C:\\Windows\\Minidump\\121526-01.dmp", 300 * KIB, days=20)
    local = "C:\\Users\\t\\AppData\\Local"
    for i in range(5):
        measured_whole += put(f"{local}\\Microsoft\\Windows\\INetCache\\IE\\X1\\item{i}.htm", 16 * KIB, days=5)
    for i in range(6):
        put(f"{local}\\Temp\\old{i}.tmp", 64 * KIB, days=60)
    put(f"{local}\\Temp\\just-now.tmp", 8 * KIB)
    for i in range(8):
        put(f"{local}\\Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\f_{i:06x}", 32 * KIB, days=2)
    put("C:\\Users\\t\\Documents\\notes.txt", 2 * KIB, days=1)
    with open(os.path.join(root, "machine.json"), "w", encoding="utf-8") as f:
        json.dump({"elevation": "elevated",
                   "drives": [{"letter": "C", "type": "fixed", "label": "系统", "fs": "NTFS",
                               "capacity": 64 * 1024 ** 3}]}, f, ensure_ascii=False)
    return measured_whole


def untick_all(program, geometry):
    """Unticks everything in the result view with "全选"; returns the reader of the selected count."""
    def count():
        found = shown(program, ".result-selected-count")
        return found[0]["text"] if found else None
    for _ in range(2):
        if count() == "已选 0 项":
            break
        program.click(geometry, wait_for("the select-all box",
                                         lambda: shown(program, ".result-select-all .check-box"))[0])
        wait_for("the select-all box to act", lambda: count() == "已选 0 项" or
                 (shown(program, ".result-select-all .check-box") or [{}])[0].get("checked"))
    wait_for("nothing selected", lambda: count() == "已选 0 项")
    return count


def add_orphan_profile(root):
    """An orphaned profile C:\\Users\\olduser beside the registered C:\\Users\\t; returns
    {relative path: bytes} of its files."""
    files = {"Documents\\合同.pdf": os.urandom(50 * KIB), "Pictures\\2019\\a.jpg": os.urandom(20 * KIB),
             "NTUSER.DAT": os.urandom(8 * KIB), "AppData\\Local\\Temp\\old.tmp": os.urandom(4 * KIB)}
    for rel, data in files.items():
        host = host_path(root, "C:\\Users\\olduser\\" + rel)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "registry"), exist_ok=True)
    key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"
    with open(os.path.join(root, "registry", "HKLM.reg"), "w", encoding="utf-8") as f:
        f.write(f"Windows Registry Editor Version 5.00\r\n\r\n[{key}]\r\n\r\n"
                f"[{key}\\S-1-5-21-1-2-3-1001]\r\n\"ProfileImagePath\"=\"C:\\\\Users\\\\t\"\r\n")
    return files


class ScanEndToEnd(unittest.TestCase):
    def test_scan_choose_and_clean_from_the_page(self):
        scratch = tempfile.mkdtemp(prefix="velmora-scan-e2e.")
        machine = os.path.join(scratch, "machine")
        os.makedirs(machine)
        must_find = make_machine(machine)
        program = Program(options.program, machine, scratch, probe=True)
        passed = False
        try:
            geometry = program.window()
            self.assertEqual(geometry[2:], WINDOW)

            # Home: the start button painted enabled, then clicked.
            program.start_button(geometry)
            start = wait_for("the start button", lambda: shown(program, ".idle-actions .btn-primary", "开始扫描",
                                                               view="IDLE"))
            self.assertFalse(start[0]["disabled"])
            self.assertNotIn("[start_scan]", program.session_log())
            program.click(geometry, start[0])

            # The session log: the administrator check, the call for C:\, then the end of the scan.
            done = re.compile(r"\[start_scan\] 扫描完成: (\d+) 个分类, (\d+) 个项目, (\d+) 字节")

            def scan_finished():
                program.alive()
                text = program.session_log()
                if "[start_scan] 错误" in text:
                    raise AssertionError("the scan failed: " + text[-2000:])
                return done.search(text)
            finished = wait_for("the end of the scan in the session log", scan_finished,
                                lambda: program.session_log()[-2000:])
            categories, items, found = (int(v) for v in finished.groups())
            self.assertGreaterEqual(categories, 1)
            self.assertGreaterEqual(items, 1)
            self.assertGreaterEqual(found, must_find)
            text = program.session_log()
            admin = text.find("[check_admin_privileges] 结果: is_elevated=true")
            called = text.find('[start_scan] 被调用 target_paths=["C:\\\\"]')
            self.assertGreaterEqual(admin, 0, text[-2000:])
            self.assertGreater(called, admin, text[-2000:])
            self.assertGreater(finished.start(), called)

            # The result view; untick everything.
            wait_for("the result view", lambda: shown(program, ".result-title", "扫描完成，发现以下可清理项目",
                                                      view="RESULT"))
            count = untick_all(program, geometry)
            self.assertTrue(wait_for("the clean button", lambda: shown(program, ".result-clean"))[0]["disabled"])

            # Open the row holding the chosen items and tick them.
            rows = wait_for("the category rows", lambda: shown(program, ".list-item-row"))
            holding = None
            for i, row in enumerate(rows):
                program.click(geometry, row)
                entries = wait_for("the row's items", lambda: shown(program, ".list-item-entry"))
                if all(any(e["title"] == path for e in entries) for path in CHOSEN):
                    holding = i
                    break
                program.click(geometry, wait_for("the rows", lambda: shown(program, ".list-item-row"))[i])
                wait_for("the row to close", lambda: not shown(program, ".list-item-entry"))
            self.assertIsNotNone(holding, "no category row holds " + ", ".join(CHOSEN))
            for n, path in enumerate(CHOSEN, start=1):
                box = wait_for(path, lambda p=path: shown(program, ".list-item-entry .check-box", title=p))
                self.assertFalse(box[0]["checked"])
                program.click(geometry, box[0])
                wait_for(f"{n} selected", lambda n=n: count() == f"已选 {n} 项")
            row_box = wait_for("the row boxes", lambda: shown(program, ".list-item-row .check-box"))[holding]
            self.assertTrue(row_box["indeterminate"] or row_box["checked"])
            clean = wait_for("the clean button", lambda: shown(program, ".result-clean"))[0]
            self.assertEqual(clean["text"], f"清理所选内容 ({len(CHOSEN)})")
            self.assertFalse(clean["disabled"])

            # Clean: the check passes, the cleaning view runs, the completion view sums up.
            before = manifest(machine)
            under = tuple(host_path(machine, p) + os.sep for p in CHOSEN)
            chosen_files = {p for p in before if p.startswith(under)}
            self.assertTrue(chosen_files)
            removed_bytes = sum(int(n) for n in xsession.run(
                "find", *[host_path(machine, p) for p in CHOSEN], "-type", "f", "-printf", "%s\\n").split())
            program.click(geometry, clean)
            expected = format_size(removed_bytes)
            wait_for(f"the completion view showing {expected} freed",
                     lambda: (shown(program, ".complete-freed", view="COMPLETE") or [{}])[0].get("text") == expected,
                     lambda: program.session_log()[-2000:])
            after = manifest(machine)
            self.assertEqual(set(before) - set(after), chosen_files)
            self.assertEqual({p: before[p] for p in after}, after)

            # The check mark is drawn in the safe colour.
            mark = wait_for("the check mark", lambda: shown(program, ".complete-check", view="COMPLETE"))[0]
            shot = program.shot("complete.png")
            x, y = geometry[:2]
            self.assertIn(SAFE, xsession.colours(shot, int(x + mark["x"]), int(y + mark["y"]),
                                                 int(mark["w"]), int(mark["h"])))
            self.assertIsNone(program.proc.poll())
            passed = True
        finally:
            program.stop()
            if passed:
                shutil.rmtree(scratch, ignore_errors=True)
            else:
                print(f"kept for inspection: {scratch}", file=sys.stderr)

    def test_orphan_profile_offered_confirmed_and_cleaned(self):
        """The orphaned profile reaches the result view as "孤儿用户档案" with its size; choosing it
        opens the confirmation, and the clean through it backs the folder up and removes it."""
        scratch = tempfile.mkdtemp(prefix="velmora-orphan-e2e.")
        machine = os.path.join(scratch, "machine")
        os.makedirs(machine)
        make_machine(machine)
        files = add_orphan_profile(machine)
        orphan = "C:\\Users\\olduser"
        program = Program(options.program, machine, scratch, probe=True)
        passed = False
        try:
            geometry = program.window()
            program.start_button(geometry)
            program.click(geometry, wait_for("the start button", lambda: shown(
                program, ".idle-actions .btn-primary", "开始扫描", view="IDLE"))[0])
            wait_for("the result view", lambda: shown(program, ".result-title", "扫描完成，发现以下可清理项目",
                                                      view="RESULT"), lambda: program.session_log()[-2000:])
            row = wait_for("the orphan-profile category", lambda: shown(program, ".list-item-row", "孤儿用户档案"),
                           lambda: program.session_log()[-2000:])
            self.assertIn(format_size(sum(len(d) for d in files.values())), row[0]["text"])
            count = untick_all(program, geometry)
            program.click(geometry, wait_for("the orphan-profile category",
                                             lambda: shown(program, ".list-item-row", "孤儿用户档案"))[0])
            program.click(geometry, wait_for(orphan, lambda: shown(program, ".list-item-entry .check-box",
                                                                   title=orphan))[0])
            wait_for("1 selected", lambda: count() == "已选 1 项")
            program.click(geometry, wait_for("the clean button", lambda: shown(program, ".result-clean"))[0])

            # The confirmation: the profile and its size; continuing waits for the tick.
            wait_for("the confirmation", lambda: shown(program, ".orphan-dialog .modal-title", "备份并删除孤儿档案"))
            item = wait_for("the dialog's item", lambda: shown(program, ".orphan-dialog-item"))
            self.assertEqual(item[0]["text"],
                             f"待清理：{orphan}（{format_size(sum(len(d) for d in files.values()))}）")
            confirm = wait_for("the continue button", lambda: shown(program, ".orphan-dialog .btn-primary-small"))
            self.assertTrue(confirm[0]["disabled"])
            program.click(geometry, wait_for("the tick", lambda: shown(program, ".orphan-dialog-ack"))[0])
            confirm = wait_for("the continue button enabled", lambda: [
                b for b in shown(program, ".orphan-dialog .btn-primary-small") or [] if not b["disabled"]])
            program.click(geometry, confirm[0])

            # Backed up (AppData and the hive aside), then removed.
            kept = {rel: data for rel, data in files.items()
                    if not rel.startswith("AppData") and not rel.startswith("NTUSER")}
            # (The figure shown is the drive's gain, which the backup on the same drive lessens.)
            wait_for("the completion view", lambda: shown(program, ".complete-freed", view="COMPLETE"),
                     lambda: program.session_log()[-2000:])
            self.assertFalse(os.path.exists(host_path(machine, orphan)))
            backups = glob.glob(host_path(machine, "C:\\Users\\t\\VelmoraBackup") + "/olduser-备份-*")
            self.assertEqual(len(backups), 1, backups)
            copied = {}
            for folder, _, names in os.walk(backups[0]):
                for name in names:
                    path = os.path.join(folder, name)
                    with open(path, "rb") as f:
                        copied[os.path.relpath(path, backups[0]).replace(os.sep, "\\")] = f.read()
            self.assertEqual(copied, kept)
            self.assertIsNone(program.proc.poll())
            passed = True
        finally:
            program.finish(passed)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options, rest = parser.parse_known_args()
    xsession.run_tests_on_virtual_screen(rest)


if __name__ == "__main__":
    main()
