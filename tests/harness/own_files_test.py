"""The program's own folder at start-up (velmora-harness --log starts as the program does): links
and second names planted among its folders and files by an unelevated program never steer a
write or a deletion into someone else's files."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402

FOLDER_WARNING = "应用数据目录是重解析点，已改为普通目录: "


class OwnFilesAtStartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="velmora-own-")
        cls.env = dict(os.environ)
        if windows_lane():
            harness_support.init_wine_scratch(cls.dir)
            cls.env["VELMORA_WINE_SCRATCH"] = cls.dir
            users = os.path.join(cls.dir, "prefix", "drive_c", "users")
            cls.local = glob.glob(os.path.join(users, "*", "AppData", "Local"))[0]
            cls.local_text = None
        else:
            root = os.path.join(cls.dir, "machine")
            cls.local = os.path.join(root, "C", "Users", "u", "AppData", "Local")
            os.makedirs(cls.local)
            cls.env.update({"VELMORA_SIM_ROOT": root, "LOCALAPPDATA": "C:\\Users\\u\\AppData\\Local"})
        cls.foreign = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(cls.local))), "alice")

    @classmethod
    def tearDownClass(cls):
        if windows_lane():
            env = dict(os.environ, WINEPREFIX=os.path.join(cls.dir, "prefix"))
            for flag in ("-k", "-w"):
                subprocess.run(["wineserver", flag], env=env, check=False, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=120)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        shutil.rmtree(os.path.join(self.local, "Velmora"), ignore_errors=True)
        if os.path.islink(os.path.join(self.local, "Velmora")):
            os.remove(os.path.join(self.local, "Velmora"))
        shutil.rmtree(self.foreign, ignore_errors=True)
        os.makedirs(os.path.join(self.foreign, "Documents"))
        # Someone else's files, named like the program's own.
        for i in range(8):
            self.put(os.path.join(self.foreign, "Documents", "crash_2020-01-0%d_10-00-00.log" % (i + 1)),
                     "alice %d" % i, 1600000000 + i)
        self.put(os.path.join(self.foreign, "Documents", "notes.log"), "alice's notes", 1600000000)
        self.put(os.path.join(self.foreign, "hosts"), "127.0.0.1 localhost\n", 1600000000)

    def put(self, path, text, mtime=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        if mtime:
            os.utime(path, (mtime, mtime))

    def foreign_state(self):
        out = []
        for base, dirs, files in os.walk(self.foreign):
            dirs.sort()
            for n in sorted(files):
                p = os.path.join(base, n)
                st = os.lstat(p)
                with open(p, "rb") as f:
                    out.append((os.path.relpath(p, self.foreign), f.read(), st.st_mode, int(st.st_mtime)))
        return out

    def start(self):
        h = Harness("--log", env=self.env)
        self.assertEqual(h.close()[1], 0)

    def session_log_text(self):
        logs = os.path.join(self.local, "Velmora", "logs")
        text = ""
        for p in sorted(glob.glob(os.path.join(logs, "session_*"))):
            if not os.path.islink(p) and os.stat(p).st_nlink == 1:
                with open(p, encoding="utf-8") as f:
                    text += f.read()
        return text

    def assert_real_folder(self, path):
        self.assertFalse(os.path.islink(path), path)
        self.assertTrue(os.path.isdir(path), path)

    def test_links_at_the_own_folders_are_replaced_and_lead_nowhere(self):
        velmora = os.path.join(self.local, "Velmora")
        for sub in ("", "logs", "rules", "updates"):
            with self.subTest(sub or "Velmora"):
                self.setUp()
                at = os.path.join(velmora, sub) if sub else velmora
                os.makedirs(os.path.dirname(at), exist_ok=True)
                os.symlink(os.path.join(self.foreign, "Documents"), at)
                before = self.foreign_state()
                h = Harness("--log", env=self.env)
                code = h.close()[1]
                self.assertEqual(self.foreign_state(), before)
                if windows_lane():
                    # Wine acts on a link as on its target: the program can only refuse it.
                    self.assertEqual(code, 2)
                    os.remove(at)
                    continue
                self.assertEqual(code, 0)
                self.assert_real_folder(at)
                self.assertIn(FOLDER_WARNING, self.session_log_text())

    def test_pruning_and_the_session_log_never_reach_another_file(self):
        logs = os.path.join(self.local, "Velmora", "logs")
        os.makedirs(logs)
        now = int(time.time())
        for i in range(7):  # the program's own reports, the two oldest go
            self.put(os.path.join(logs, "crash_2025-03-0%d_10-00-00.log" % (i + 1)), "own", now - 1000 + i)
        docs = os.path.join(self.foreign, "Documents")
        os.symlink(os.path.join(docs, "crash_2020-01-01_10-00-00.log"), os.path.join(logs, "crash_1999_link.log"))
        os.link(os.path.join(docs, "crash_2020-01-02_10-00-00.log"), os.path.join(logs, "crash_1999_hard.log"))
        os.utime(os.path.join(logs, "crash_1999_hard.log"), (1, 1))
        # Every session-log name of the next seconds already taken, by links to someone else's file.
        for second in range(-2, 30):
            stamp = time.strftime("%Y-%m-%d_%H-%M-%S", time.localtime(now + second))
            name = os.path.join(logs, "session_" + stamp)
            if second % 2:
                os.link(os.path.join(self.foreign, "hosts"), name)
            else:
                os.symlink(os.path.join(self.foreign, "hosts"), name)
        before = self.foreign_state()
        self.start()
        self.assertEqual(self.foreign_state(), before)
        names = sorted(os.listdir(logs))
        self.assertNotIn("crash_2025-03-01_10-00-00.log", names)
        self.assertNotIn("crash_2025-03-02_10-00-00.log", names)
        self.assertIn("crash_2025-03-07_10-00-00.log", names)
        self.assertIn("crash_1999_link.log", names)
        self.assertIn("crash_1999_hard.log", names)
        self.assertIn("日志系统初始化完成", self.session_log_text())

    def scan(self):
        h = Harness(env=self.env)
        h.send(1, "start_scan", {"config": {"category_filter": ["downloads"]}})
        answer, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        return answer

    def test_a_store_name_the_program_refuses_is_named_by_the_scan(self):
        # A folder where the store's log goes: SQLite's own open of it is refused, and the answer
        # says which name stands in the way (it stays until the user removes it).
        wal = os.path.join(self.local, "Velmora", "history.db-wal")
        os.makedirs(wal)
        self.put(os.path.join(wal, "keep.txt"), "kept")
        err = self.scan().get("err", "")
        self.assertTrue(err.startswith("扫描失败：应用数据文件是链接且无法移除: "), err)
        self.assertTrue(err.endswith("\\Velmora\\history.db-wal"), err)
        self.assertTrue(os.path.isfile(os.path.join(wal, "keep.txt")))
        # The clean keeps its cause chain, the refused name in it.
        h = Harness(env=self.env)
        h.send(2, "execute_clean", {"targets": [{"path": "C:\\nowhere.tmp", "sizeBytes": 0, "category": "system_cleanup",
                                                 "ruleId": "user-temp"}]})
        answer, _ = h.answer(2)
        self.assertEqual(h.close()[1], 0)
        self.assertTrue(answer.get("err", "").startswith("规则加载失败: "), answer)
        self.assertIn("应用数据文件是链接且无法移除: ", answer["err"])
        self.assertIn("\\Velmora\\history.db-wal", answer["err"])
        shutil.rmtree(wal)
        self.assertIn("ok", self.scan())

    def test_a_rule_file_link_the_program_cannot_remove_is_named_by_the_scan(self):
        if not windows_lane():
            self.skipTest("the stand-in removes such a link and releases the built-in rules")
        rules = os.path.join(self.local, "Velmora", "rules")
        os.makedirs(rules)
        self.put(os.path.join(self.foreign, "rules.yaml"), 'version: "alice"\nupdated_at: x\nrules: []\n')
        os.symlink(os.path.join(self.foreign, "rules.yaml"), os.path.join(rules, "rules_v1.0.0.yaml"))
        self.addCleanup(lambda: os.path.islink(os.path.join(rules, "rules_v1.0.0.yaml")) and
                        os.remove(os.path.join(rules, "rules_v1.0.0.yaml")))
        before = self.foreign_state()
        err = self.scan().get("err", "")
        self.assertTrue(err.startswith("扫描失败：应用数据文件是链接且无法移除: "), err)
        self.assertTrue(err.endswith("\\Velmora\\rules\\rules_v1.0.0.yaml"), err)
        self.assertEqual(self.foreign_state(), before)

    def test_a_damaged_rule_file_is_kept_and_the_scan_answers(self):
        rules = os.path.join(self.local, "Velmora", "rules")
        self.put(os.path.join(rules, "rules_v1.0.0.yaml"), "version: [unclosed\n")
        self.assertIn("ok", self.scan())
        kept = glob.glob(os.path.join(rules, "rules_v1.0.0.yaml.damaged-*"))
        self.assertEqual(len(kept), 1, kept)
        with open(kept[0], encoding="utf-8") as f:
            self.assertEqual(f.read(), "version: [unclosed\n")
        with open(os.path.join(rules, "rules_v1.0.0.yaml"), encoding="utf-8") as f:
            self.assertIn('version: "2.1.0"', f.read())
        # The next scan uses the built-in library as released, and keeps nothing more aside.
        self.assertIn("ok", self.scan())
        self.assertEqual(len(glob.glob(os.path.join(rules, "rules_v1.0.0.yaml.damaged-*"))), 1)


if __name__ == "__main__":
    harness_support.main()
