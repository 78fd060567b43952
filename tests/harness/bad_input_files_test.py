"""Odd files where the program keeps its own and odd arguments from the page: each call still
ends in a clear answer (a scan, a clean or the command's own error), and nothing is lost."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
import scan_test  # noqa: E402
from harness_support import Harness  # noqa: E402


class OwnFilesAndArguments(unittest.TestCase):
    def setUp(self):
        self.machine = scan_test.Machine()
        if not scan_test.windows_lane():
            # The clean's guard wants every protected place named.
            self.machine.env.update({"USERPROFILE": "C:\\Users\\u", "APPDATA": "C:\\Users\\u\\AppData\\Roaming"})
        h = Harness(env=self.machine.env)
        h.send(0, "start_scan", {"config": {"category_filter": ["downloads"]}})
        items = h.answer(0)[0]["ok"]["categories"][0]["items"]
        self.assertEqual(h.close()[1], 0)
        self.paths = {i["rule_id"]: i["path"] for i in items}
        local = self.paths["thumbnail-cache"][: -len("\\Microsoft\\Windows\\Explorer")]
        self.settings = self.machine.host(local + "\\Velmora\\config.toml")

    def tearDown(self):
        self.machine.close()

    def run_calls(self, *calls):
        """Sends the calls to one harness and returns their answers in order."""
        h = Harness(env=self.machine.env)
        for i, (cmd, args) in enumerate(calls):
            h.send(i, cmd, args)
        answers = {}
        while len(answers) < len(calls):  # the calls run side by side and answer in any order
            line = h.next_line()
            if "id" in line:
                answers[line["id"]] = line
        self.assertEqual(h.close()[1], 0)
        return [answers[i] for i in range(len(calls))]

    def test_a_settings_file_with_a_key_path_too_deep_is_passed_over(self):
        deep = 50000
        cases = [
            ("dotted key", ".".join(["k"] * deep) + " = 1\n"),
            ("table header", "[" + ".".join(["t"] * deep) + "]\nx = 1\n"),
            ("array of tables", "[[" + ".".join(["t"] * deep) + "]]\n"),
            ("inline table key", "a = { " + ".".join(["k"] * deep) + " = 1 }\n"),
        ]
        for i, (name, text) in enumerate(cases):
            with self.subTest(name):
                with open(self.settings, "w") as f:
                    f.write(text)
                doomed = self.machine.put(self.paths["user-temp"] + "\\old-%d.tmp" % i, 100, age=3 * 86400)
                target = {"path": self.paths["user-temp"], "sizeBytes": 100, "category": "system_cleanup",
                          "ruleId": "user-temp"}
                scan, = self.run_calls(("start_scan", {"config": {"category_filter": ["downloads"]}}))
                clean, = self.run_calls(("execute_clean", {"targets": [target]}))
                self.assertIn("ok", scan, name)
                self.assertIn("ok", clean, name)
                self.assertEqual(clean["ok"]["items_count"], 1, name)
                self.assertFalse(os.path.exists(doomed), name)
                with open(self.settings) as f:
                    self.assertEqual(f.read(), text, name)  # left as it is

    def test_a_drive_root_names_the_drive(self):
        self.machine.put("C:\\Windows\\MEMORY.DMP", 4096)
        # The scanners that run on the system drive only, and the large files that leave its Windows out.
        config = {"category_filter": ["downloads", "large_files", "duplicate_files", "dir_space"]}
        # One scan at a time: a second one meanwhile is refused.
        plain, = self.run_calls(("start_scan", {"config": dict(config, target_drive="C:")}))
        root, = self.run_calls(("start_scan", {"config": dict(config, target_drive="C:\\")}))

        def shown(answer):
            return sorted((c["id"], c["total_bytes"], tuple(sorted(i["path"] for i in c["items"])))
                          for c in answer["ok"]["categories"])

        self.assertEqual(shown(root), shown(plain))
        paths = [p for c in shown(root) for p in c[2]]
        self.assertIn("c:\\windows\\memory.dmp", [p.lower() for p in paths])
        self.assertFalse([p for p in paths if p.startswith("C:\\\\")])

    def test_open_folder_takes_only_a_local_absolute_path(self):
        refused = "无法打开文件夹: 仅支持本机绝对路径"
        cases = ["\\\\host\\share\\x", "//host/share/x", "\\\\?\\C:\\Windows", "\\\\.\\C:\\Windows",
                 "relative\\folder", "C:relative", "\\Windows", "", "C:\\Win\x00dows", "1:\\x", "CC:\\x"]
        for is_directory in [True, False, None]:
            args = [{"path": p} if is_directory is None else {"path": p, "isDirectory": is_directory}
                    for p in cases]
            answers = self.run_calls(*[("open_folder", a) for a in args])
            for path, answer in zip(cases, answers):
                self.assertEqual(answer.get("err"), refused, (path, is_directory))


if __name__ == "__main__":
    harness_support.main()
