"""The system-space tools on the demo machine, through velmora-harness (Linux lane only): a scan
of C: with the deep-system and shadow-copy findings and the late component-store supplement,
the space analysis, and switching hibernation off."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness  # noqa: E402

MB = 1 << 20
GB = 1 << 30
# 1.21 GB + 286.40 MB of the demo's DISM stand-in, each to the byte.
RECLAIMABLE = round(1.21 * GB) + round(286.40 * MB)
FIXED_NOTES = [
    "Windows 更新组件存储（WinSxS）可通过 DISM 组件清理回收空间，该操作可能需要 10-30 分钟，建议在空闲时段执行",
    "系统磁盘清理（cleanmgr）将调用 Windows 自带清理工具，覆盖临时文件、缩略图、系统缓存等常规类别",
]


class SystemTools(harness_support.DemoMachineCase):
    def host(self, *parts):
        return os.path.join(self.root, *parts)

    def scan(self):
        """One scan of C: for the two categories; returns (answer, supplements after it)."""
        h = Harness("--test-commands", env=self.env)
        h.send(1, "start_scan", {"config": {"category_filter": ["deep_system", "vss_shadows"]}})
        answer, before = h.answer(1)
        h.send(2, "harness_wait_background", {"timeoutMs": 60000})
        idle, later = h.answer(2)
        self.assertIs(idle["ok"], True)
        rest, code = h.close()
        self.assertEqual(code, 0)
        supplements = [e["payload"] for e in before + later + rest if e.get("event") == "deep_system_supplement"]
        return answer["ok"], supplements

    def test_scan_finds_deep_system_and_shadow_copies_then_the_component_store(self):
        patch = self.host("C", "Windows", "Installer", "$PatchCache$")
        patch_bytes = int(sum(int(n) for n in subprocess.run(
            ["find", patch, "-type", "f", "-printf", "%s\\n"], capture_output=True, text=True,
            check=True).stdout.split()))
        page_bytes = int(subprocess.run(["stat", "-c", "%s", self.host("C", "pagefile.sys")],
                                        capture_output=True, text=True, check=True).stdout)

        result, supplements = self.scan()
        cats = {c["id"]: c for c in result["categories"]}
        deep = cats["deep_system"]
        # The installer patch cache lies in the protected Installer folder: the clean never takes
        # it, so it is not offered.
        self.assertGreater(patch_bytes, 0)
        self.assertEqual([(i["path"], i["rule_id"], i["size_bytes"]) for i in deep["items"]],
                         [("C:\\pagefile.sys", "pagefile-info", page_bytes)])
        vss = cats["vss_shadows"]["items"]
        self.assertEqual(len(vss), 1)
        self.assertEqual(vss[0]["size_bytes"], round(11.4 * MB))
        self.assertEqual(vss[0]["description"], "共 3 个还原点，将删除较旧的 2 个并保留最新 1 个（释放空间且保留还原能力）")

        self.assertEqual(len(supplements), 1)
        s = supplements[0]
        self.assertEqual(s["session_id"], result["session_id"])
        self.assertEqual([(i["path"], i["rule_id"], i["size_bytes"]) for i in s["items"]],
                         [("C:\\Windows\\WinSxS", "winsxs-component-store", RECLAIMABLE)])
        cache = self.host("C", "Users", "demo", "AppData", "Local", "Velmora", "dism_cache.json")
        with open(cache) as f:
            self.assertEqual(json.load(f)["reclaimable_bytes"], RECLAIMABLE)

        # Within seven days DISM is not asked again: a DISM that only fails changes nothing.
        dism = self.host("C", "Windows", "System32", "DISM.exe")
        with open(dism, "w") as f:
            f.write("#!/bin/sh\nexit 5\n")
        again, supplements = self.scan()
        self.assertEqual([x["session_id"] for x in supplements], [again["session_id"]])
        self.assertEqual(supplements[0]["items"][0]["size_bytes"], RECLAIMABLE)

    def call(self, *calls):
        h = Harness("--test-commands", env=self.env)
        for n, (cmd, args) in enumerate(calls):
            h.send(n, cmd, args)
        answers = {}
        while len(answers) < len(calls):
            line = h.next_line()
            if "ok" in line or "err" in line:
                answers[line["id"]] = line
        self.assertEqual(h.close()[1], 0)
        return [answers[n] for n in range(len(calls))]

    def test_analysis_then_hibernation_off(self):
        hiberfil = self.host("C", "hiberfil.sys")
        hiberfil_bytes = os.path.getsize(hiberfil)
        size_mb = hiberfil_bytes >> 20
        analysis, disk_before = self.call(("analyze_system_space", {}), ("get_disk_info", {"drive": "C:"}))
        self.assertEqual(analysis["ok"], {
            "hiberfil_exists": True, "hiberfil_size_mb": size_mb,
            "pagefile_path": "C:\\pagefile.sys", "pagefile_size_mb": 2048,
            "vss_used_mb": 11, "vss_limit_mb": 13107, "is_admin": True, "dism_reclaimable_mb": None,
            "notes": [
                f"检测到休眠文件 hiberfil.sys 占用约 {size_mb / 1024:.1f} GB，如不使用“休眠/快速启动”功能，可执行“关闭休眠”释放该空间",
                "页面文件 C:\\pagefile.sys 占用约 2.0 GB；页面文件承载系统虚拟内存，不建议直接删除",
                "交换文件 swapfile.sys 占用约 256 MB，由系统 UWP 应用托管使用，体积小且无法安全关闭，无需处理",
                *FIXED_NOTES]})

        # (Calls of one session run side by side: the space is read in a session of its own.)
        off, refused = self.call(("run_system_cleanup", {"action": "hiberfil_off"}),
                                 ("run_system_cleanup", {"action": "cleanmgr"}))
        disk_after, = self.call(("get_disk_info", {"drive": "C:"}))
        self.assertEqual(off["ok"]["success"], True)
        self.assertEqual(off["ok"]["freed_mb"], size_mb)
        self.assertEqual(off["ok"]["message"],
                         f"休眠功能已关闭，休眠文件将在系统重启后释放约 {size_mb / 1024:.1f} GB 空间（注意：快速启动功能将随之关闭）")
        self.assertFalse(os.path.exists(hiberfil))
        self.assertEqual(refused["err"], "不支持的操作: cleanmgr")
        self.assertEqual(disk_after["ok"]["free_bytes"] - disk_before["ok"]["free_bytes"], hiberfil_bytes)

    def test_not_elevated_nothing_runs(self):
        with open(self.host("machine.json")) as f:
            facts = json.load(f)
        facts["elevation"] = "not_elevated"
        with open(self.host("machine.json"), "w") as f:
            json.dump(facts, f)
        analysis, *refusals = self.call(("analyze_system_space", {}),
                                        *[("run_system_cleanup", {"action": a})
                                          for a in ["hiberfil_off", "vss_resize", "dism_cleanup", "cleanmgr_full"]])
        self.assertIs(analysis["ok"]["is_admin"], False)
        self.assertEqual(analysis["ok"]["notes"][-3:-2],
                         ["当前未以管理员身份运行，部分探测结果可能不完整，且无法执行深度清理动作，请以管理员身份重启应用"])
        for r in refusals:
            self.assertEqual(r["err"], "该操作需要管理员权限，请以管理员身份运行后再试")
        self.assertTrue(os.path.exists(self.host("C", "hiberfil.sys")))


if __name__ == "__main__":
    harness_support.main()
