"""scripts/make-demo-machine builds a machine the commands can read (Linux lane only)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness  # noqa: E402


class DemoMachine(harness_support.DemoMachineCase):
    def test_drives_elevation_and_tools(self):
        # Everything it wrote is inside the machine folder.
        self.assertEqual(os.listdir(self.outer), ["machine"])
        h = Harness(env=dict(os.environ, VELMORA_SIM_ROOT=self.root))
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
        out = subprocess.run([os.path.join(self.root, "C", "Windows", "System32", "vssadmin.exe"),
                              "list", "shadowstorage", "/for=C:"], capture_output=True, check=True).stdout
        self.assertIn("已用卷影副本存储空间".encode("gbk"), out)
        # A second run into the same folder is refused rather than mixing machines.
        again = subprocess.run([sys.executable, harness_support.DEMO_SCRIPT, self.root], capture_output=True)
        self.assertNotEqual(again.returncode, 0)

    def test_a_scan_finds_app_caches_and_registry_leftovers(self):
        h = Harness(env=self.env)
        h.send(1, "start_scan", {"config": {"category_filter": ["app_cache", "registry", "uninstall_residue"]}})
        answer, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        cats = {c["id"]: c for c in answer["ok"]["categories"]}
        app_rules = {i["rule_id"] for i in cats["app_cache"]["items"]}
        self.assertIn("appdata-cache-scan", app_rules)
        self.assertGreater(len(app_rules - {"appdata-cache-scan", "program-cache-scan"}), 0)
        registry = {i["path"].rsplit("\\", 1)[1]: i for i in cats["registry"]["items"]}
        # The stale entry, the entry without values and the WPS leftovers; installed programs
        # (each with its folder or uninstaller on the disk) are not flagged.
        self.assertEqual(registry["Thunder"]["rule_id"], "registry_invalid_uninstall")
        self.assertEqual(registry["{5F1E2D3C-0000-4A4A-9B9B-DEADBEEF0001}"]["rule_id"],
                         "registry_incomplete_entry")
        self.assertEqual(registry["Kingsoft"]["rule_id"], "residue_wps")
        for installed in ["Google Chrome", "7-Zip", "Bandizip", "WeChat", "Genshin Impact"]:
            self.assertNotIn(installed, registry)
        self.assertNotIn("Tencent", registry)  # SOFTWARE\\Tencent is there: WeChat is installed

if __name__ == "__main__":
    harness_support.main()
