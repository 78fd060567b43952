"""scripts/make-demo-machine builds a machine the commands can read (Linux lane only)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "make-demo-machine")


class DemoMachine(unittest.TestCase):
    def test_drives_elevation_and_tools(self):
        if harness_support.options().emulator:
            self.skipTest("the demo machine is for the posix stand-in")
        outer = tempfile.mkdtemp(prefix="velmora-demo-")
        try:
            root = os.path.join(outer, "machine")
            subprocess.run([sys.executable, SCRIPT, root], check=True, capture_output=True)
            # Everything it wrote is inside the machine folder.
            self.assertEqual(os.listdir(outer), ["machine"])
            h = Harness(env=dict(os.environ, VELMORA_SIM_ROOT=root))
            h.send(1, "get_available_drives")
            drives, _ = h.answer(1)
            h.send(2, "check_admin_privileges")
            admin, _ = h.answer(2)
            self.assertEqual(h.close()[1], 0)
            self.assertEqual([(d["letter"], d["volume_label"]) for d in drives["ok"]],
                             [("C:", "系统"), ("D:", "数据")])
            for d in drives["ok"]:
                self.assertLess(d["free_bytes"], d["total_bytes"])
            self.assertIs(admin["ok"], True)
            out = subprocess.run([os.path.join(root, "C", "Windows", "System32", "vssadmin.exe"),
                                  "list", "shadowstorage", "/for=C:"], capture_output=True, check=True).stdout
            self.assertIn("已使用的卷影复制存储空间".encode("gbk"), out)
            # A second run into the same folder is refused rather than mixing machines.
            again = subprocess.run([sys.executable, SCRIPT, root], capture_output=True)
            self.assertNotEqual(again.returncode, 0)
        finally:
            shutil.rmtree(outer, ignore_errors=True)


if __name__ == "__main__":
    harness_support.main()
