"""Input a careless or hostile page could send, and files a user or another program could leave
where the program keeps its own: each gets a clear answer, never a crash, a hang or a stuck state."""
import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
import scan_test  # noqa: E402
from harness_support import Harness  # noqa: E402

DISK_ERROR = "无法读取磁盘信息，请确认权限"


def nested(depth):
    return "[" * depth + "]" * depth


class CallShapes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = scan_test.Machine()
        cls.h = Harness(env=cls.machine.env)

    @classmethod
    def tearDownClass(cls):
        rest, code = cls.h.close()
        cls.machine.close()
        assert code == 0, (rest, code)

    def call(self, call_id, raw):
        self.h.send(None, None, raw=raw)
        answer, _ = self.h.answer(call_id)
        return answer

    def test_deep_nesting_is_refused_and_the_next_call_answers(self):
        deep = "invalid args `{}` for command `{}`: recursion limit exceeded"
        cases = [
            (1000, '{"id": %d, "cmd": "get_disk_info", "args": {"drive": %s}}', "drive", "get_disk_info"),
            (100000, '{"id": %d, "cmd": "get_disk_info", "args": {"drive": %s}}', "drive", "get_disk_info"),
            (1000, '{"id": %d, "cmd": "report_event", "args": {"event": "x", "meta": {"a": %s}}}', "meta",
             "report_event"),
            (100000, '{"id": %d, "cmd": "report_event", "args": {"event": "x", "meta": {"a": %s}}}', "meta",
             "report_event"),
            (100000, '{"id": %d, "cmd": "get_disk_info", "args": %s}', "args", "get_disk_info"),
        ]
        for i, (depth, form, key, command) in enumerate(cases):
            answer = self.call(i, form % (i, nested(depth)))
            self.assertEqual(answer, {"id": i, "err": deep.format(key, command)}, (depth, key))
        # Nesting within the bound still reaches the command.
        answer = self.call(20, '{"id": 20, "cmd": "get_disk_info", "args": {"drive": %s}}' % nested(10))
        self.assertEqual(answer["err"], "invalid args `drive` for command `get_disk_info`: "
                                        "invalid type: sequence, expected a string")
        self.h.send(21, "get_app_version")
        self.assertIn("ok", self.h.answer(21)[0])

    def test_arguments_that_are_not_an_object(self):
        for i, (raw_args, shown) in enumerate([("[]", "sequence"), ('"x"', 'string "x"'), ("5", "integer `5`")]):
            answer = self.call(100 + i, '{"id": %d, "cmd": "get_disk_info", "args": %s}' % (100 + i, raw_args))
            self.assertEqual(answer, {"id": 100 + i, "err": "invalid args `args` for command `get_disk_info`: "
                                                            "invalid type: %s, expected a map" % shown})
        # Null arguments are no arguments.
        answer = self.call(110, '{"id": 110, "cmd": "get_app_version", "args": null}')
        self.assertIn("ok", answer)

    def test_a_drive_argument_must_name_a_drive(self):
        for i, drive in enumerate(["D:\\sub", "\\\\server\\share", "CC:", "", "C", ":"]):
            self.h.send(200 + i, "get_disk_info", {"drive": drive})
            self.assertEqual(self.h.answer(200 + i)[0], {"id": 200 + i, "err": DISK_ERROR}, drive)
            self.h.send(300 + i, "start_scan", {"config": {"target_drive": drive}})
            self.assertEqual(self.h.answer(300 + i)[0],
                             {"id": 300 + i, "err": "扫描失败：目标驱动器无效: " + drive}, drive)


BUILTIN_RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rules", "builtin_rules.yaml")


class RulesPath(unittest.TestCase):
    """Whatever stands at the rules file's path that is not a usable rule file is cleared and the
    built-in rules are released again, so scans do not fail until the user finds the file."""

    def setUp(self):
        self.machine = scan_test.Machine()
        self.h = Harness(env=self.machine.env)
        # Where the program keeps its rules, as the program sees the profile.
        self.h.send(0, "start_scan", {"config": {"category_filter": ["downloads"]}})
        items = self.h.answer(0)[0]["ok"]["categories"][0]["items"]
        thumbs = next(i["path"] for i in items if i["rule_id"] == "thumbnail-cache")
        local = thumbs[: -len("\\Microsoft\\Windows\\Explorer")]
        self.rules = self.machine.host(local + "\\Velmora\\rules\\rules_v1.0.0.yaml")
        self.folder = os.path.dirname(self.rules)
        with open(BUILTIN_RULES, "rb") as f:
            self.builtin = f.read()
        self.outside = tempfile.mkdtemp(prefix="velmora-outside-")

    def tearDown(self):
        rest, code = self.h.close()
        self.assertEqual(code, 0)
        shutil.rmtree(self.outside, ignore_errors=True)
        shutil.rmtree(os.path.dirname(self.folder), ignore_errors=True)
        self.machine.close()

    def clear(self):
        if os.path.islink(self.rules) or os.path.isfile(self.rules) or self.is_fifo():
            os.remove(self.rules)
        elif os.path.isdir(self.rules):
            shutil.rmtree(self.rules)
        for name in os.listdir(self.folder):
            if ".aside-" in name:
                path = os.path.join(self.folder, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def is_fifo(self):
        return os.path.exists(self.rules) and stat.S_ISFIFO(os.lstat(self.rules).st_mode)

    def asides(self):
        return sorted(n for n in os.listdir(self.folder) if n.startswith("rules_v1.0.0.yaml.aside-"))

    def scan(self, call_id):
        self.h.send(call_id, "start_scan", {"config": {"category_filter": ["downloads"]}})
        return self.h.answer(call_id)[0]

    def test_what_stands_in_the_way_is_cleared_and_the_rules_released(self):
        outside_file = os.path.join(self.outside, "victim.yaml")
        with open(outside_file, "w") as f:
            f.write("not ours\n")

        def folder_with_content():
            os.makedirs(os.path.join(self.rules, "sub"))
            with open(os.path.join(self.rules, "sub", "keep.txt"), "w") as f:
                f.write("keep")

        def large_file():
            with open(self.rules, "wb") as f:
                f.truncate(64 * 1024 * 1024)

        cases = [("folder with content", folder_with_content, 1),
                 ("empty folder", lambda: os.makedirs(self.rules), 0),
                 ("64 MiB file", large_file, 1)]
        if not scan_test.windows_lane():
            cases += [("dangling link", lambda: os.symlink(os.path.join(self.outside, "none"), self.rules), 0),
                      ("link out of the machine", lambda: os.symlink(outside_file, self.rules), 0),
                      ("FIFO", lambda: os.mkfifo(self.rules), 0)]
        for i, (name, make, kept_aside) in enumerate(cases):
            with self.subTest(name):
                self.clear()
                make()
                answer = self.scan(10 + i)
                self.assertIn("ok", answer, name)
                self.assertFalse(os.path.islink(self.rules), name)
                with open(self.rules, "rb") as f:
                    self.assertEqual(f.read(), self.builtin, name)
                self.assertEqual(len(self.asides()), kept_aside, name)
        with open(outside_file) as f:
            self.assertEqual(f.read(), "not ours\n")

    def test_a_folder_with_content_is_kept_under_another_name(self):
        self.clear()
        os.makedirs(os.path.join(self.rules, "sub"))
        with open(os.path.join(self.rules, "sub", "keep.txt"), "w") as f:
            f.write("keep")
        self.assertIn("ok", self.scan(1))
        aside = os.path.join(self.folder, self.asides()[0])
        with open(os.path.join(aside, "sub", "keep.txt")) as f:
            self.assertEqual(f.read(), "keep")

    def test_a_rule_file_that_does_not_parse_is_kept_and_the_rules_released(self):
        self.clear()
        with open(self.rules, "w") as f:
            f.write("version: [broken\n")
        self.assertIn("ok", self.scan(1))
        with open(self.rules, "rb") as f:
            self.assertEqual(f.read(), self.builtin)
        kept = [n for n in os.listdir(self.folder) if n.startswith("rules_v1.0.0.yaml.damaged-")]
        self.assertEqual(len(kept), 1, kept)
        with open(os.path.join(self.folder, kept[0])) as f:
            self.assertEqual(f.read(), "version: [broken\n")


class UsageEventBurst(unittest.TestCase):
    @staticmethod
    def senders(pid):
        count = 0
        tasks = "/proc/%d/task" % pid
        for task in os.listdir(tasks):
            try:
                with open(os.path.join(tasks, task, "comm")) as f:
                    count += f.read().strip() == "event-sender"
            except OSError:
                pass  # the thread ended
        return count

    def test_a_burst_against_a_server_that_never_answers_holds_few_threads(self):
        api = scan_test.LoopbackApi()
        api.mode = "hold"
        machine = scan_test.Machine()
        try:
            env = dict(machine.env, VELMORA_API_BASE_URL=api.base)
            h = Harness(env=env)
            count = 2000
            for i in range(count):
                h.send(i, "report_event", {"event": "burst_%d" % (i % 10)})
            answered = set()
            most_senders = 0
            while len(answered) < count:
                line = h.next_line()
                if line.get("ok", "missing") is None:
                    answered.add(line["id"])
                if not scan_test.windows_lane() and len(answered) % 50 == 0:
                    most_senders = max(most_senders, self.senders(h.proc.pid))
            self.assertEqual(answered, set(range(count)))
            if not scan_test.windows_lane():
                # A few sender threads, not one per event (the command runtime's own threads come
                # and go with the calls).
                most_senders = max(most_senders, self.senders(h.proc.pid))
                self.assertGreater(most_senders, 0)
                self.assertLessEqual(most_senders, 4)
            api.release.set()  # the held requests end; the harness can exit
            rest, code = h.close()
            self.assertEqual(code, 0)
        finally:
            api.close()
            machine.close()


if __name__ == "__main__":
    harness_support.main()
