"""The page and the core agree on what a clean is: a real start_scan result of a small machine is
turned into clean targets by the page's own buildCleanTargets (run under node) for a chosen
selection, execute_clean accepts them, and exactly the files under the chosen items are gone.

Linux lane only: the machine is a folder of the simulated machine, and node runs on this host."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness  # noqa: E402

UI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")
KIB = 1024
DAY = 86400
PROFILE = "C:\\Users\\t"
LOCAL = PROFILE + "\\AppData\\Local"
# Cleaned without a file filter: everything under them goes.
CHOSEN = ["C:\\Windows\\Temp", "C:\\Windows\\Prefetch"]
# The scan request the page sends for drive C: (ui/src/views/scanning/model.js).
SCAN_CONFIG = {"target_drive": "C:", "target_paths": ["C:\\"], "category_filter": [],
               "include_large_files": True, "include_system_dirs": False, "min_file_size": 0,
               "thread_count": 4, "include_migration": True}

BUILD_TARGETS = """
import { buildCleanTargets } from './src/views/result/cleanTargets.js';
let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => (input += d));
process.stdin.on('end', () => {
  const { result, selected } = JSON.parse(input);
  process.stdout.write(JSON.stringify(buildCleanTargets(result, selected)));
});
"""


def host_path(machine, win_path):
    return os.path.join(machine, "C", *win_path.split("\\")[1:])


def make_machine(root):
    def put(win_path, size, days):
        host = host_path(root, win_path)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(os.urandom(size))
        t = time.time() - days * DAY
        os.utime(host, (t, t))

    for i in range(3):
        put(f"C:\\Windows\\Temp\\setup{i}.tmp", (20 + i) * KIB, 10)
    put("C:\\Windows\\Temp\\sub\\deep.log", 5 * KIB, 10)
    for i in range(2):
        put(f"C:\\Windows\\Prefetch\\APP{i}.pf", 12 * KIB, 3)
    put("C:\\Windows\\Minidump\\121526-01.dmp", 64 * KIB, 20)
    for i in range(3):
        put(f"{LOCAL}\\Temp\\old{i}.tmp", 16 * KIB, 60)
    put(f"{LOCAL}\\Microsoft\\Windows\\INetCache\\IE\\X1\\item.htm", 8 * KIB, 5)
    put(f"{PROFILE}\\Documents\\notes.txt", 2 * KIB, 1)
    put("C:\\Windows\\System32\\kernel32.dll", 4 * KIB, 400)
    with open(os.path.join(root, "machine.json"), "w", encoding="utf-8") as f:
        json.dump({"elevation": "elevated",
                   "drives": [{"letter": "C", "type": "fixed", "label": "系统", "fs": "NTFS",
                               "capacity": 64 * 1024 ** 3}]}, f)


def manifest(machine):
    """Every file of drive C: (the program's own folder aside): path -> (size, sha256)."""
    own = host_path(machine, LOCAL + "\\Velmora")
    found = {}
    for folder, dirs, files in os.walk(os.path.join(machine, "C")):
        if folder == own or folder.startswith(own + os.sep):
            continue
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[path] = (os.path.getsize(path), hashlib.sha256(f.read()).hexdigest())
    return found


def env_for(machine):
    return dict(os.environ, HOME=machine, VELMORA_SIM_ROOT=machine, USERPROFILE=PROFILE,
                LOCALAPPDATA=LOCAL, APPDATA=PROFILE + "\\AppData\\Roaming",
                TEMP=LOCAL + "\\Temp", TMP=LOCAL + "\\Temp", ProgramData="C:\\ProgramData",
                SystemRoot="C:\\Windows", windir="C:\\Windows", SystemDrive="C:")


class CleanContract(unittest.TestCase):
    def test_page_targets_of_a_real_scan_clean_exactly_the_chosen_items(self):
        if harness_support.options().emulator:
            self.skipTest("the contract is checked in the Linux lane")
        node = shutil.which("node")
        self.assertIsNotNone(node, "node is needed (Debian package nodejs)")
        machine = tempfile.mkdtemp(prefix="velmora-clean-contract.")
        try:
            make_machine(machine)
            harness = Harness(env=env_for(machine))
            harness.send(1, "start_scan", {"config": SCAN_CONFIG})
            scanned, _ = harness.answer(1)
            self.assertIn("ok", scanned, scanned)
            result = scanned["ok"]
            paths = [i["path"] for c in result["categories"] for i in c["items"]]
            for path in CHOSEN:
                self.assertIn(path, paths)

            built = subprocess.run([node, "--input-type=module", "-e", BUILD_TARGETS], cwd=UI,
                                   input=json.dumps({"result": result, "selected": CHOSEN}),
                                   capture_output=True, text=True, check=True)
            targets = json.loads(built.stdout)
            self.assertEqual(sorted(t["path"] for t in targets), sorted(CHOSEN))

            before = manifest(machine)
            harness.send(2, "execute_clean", {"targets": targets})
            cleaned, _ = harness.answer(2)
            self.assertIn("ok", cleaned, cleaned)
            harness.close()
            after = manifest(machine)

            under = tuple(host_path(machine, p) + os.sep for p in CHOSEN)
            chosen_files = {p for p in before if p.startswith(under)}
            self.assertTrue(chosen_files)
            self.assertEqual(set(before) - set(after), chosen_files)
            self.assertEqual({p: before[p] for p in after}, after)
            self.assertEqual(cleaned["ok"]["freed_bytes"], sum(before[p][0] for p in chosen_files))
        finally:
            shutil.rmtree(machine, ignore_errors=True)


if __name__ == "__main__":
    harness_support.main()
