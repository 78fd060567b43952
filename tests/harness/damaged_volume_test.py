"""Damaged and hostile NTFS volumes behind a drive, through velmora-harness: in the Linux lane as
C: of a simulated machine (images/C.img), in the Windows lane as D: of a Wine prefix of the
test's own whose raw device is the image. Every scan answers, offers no large file but those the
volume really holds, and a clean of a target a wrong path would have named leaves the machine as
it was; a cancel during a long index build ends the scan, and the next scan starts."""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ntfs"))
import crafted_volumes  # noqa: E402
import harness_support  # noqa: E402
from file_scanners_test import expected_from_listing  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402

# A small file where a path rebuilt from a broken chain would point: "<drive>:\movie.mkv".
DECOY = b"an unrelated file, 38 bytes long......"
BUILDING = "正在建立全卷索引（USN 快路径）..."


class Drive:
    """The drive the crafted volume stands behind, with a decoy file in its folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-damaged-")
        self.env = dict(os.environ)
        if windows_lane():
            self.letter = "D"
            harness_support.init_wine_scratch(self.dir)
            self.env["VELMORA_WINE_SCRATCH"] = self.dir
            self.prefix = os.path.join(self.dir, "prefix")
            self.folder = os.path.join(self.dir, "drive_d")
            os.makedirs(self.folder)
            os.symlink(self.folder, os.path.join(self.prefix, "dosdevices", "d:"))
            self.image = os.path.join(self.dir, "raw-d.img")
        else:
            self.letter = "C"
            root = os.path.join(self.dir, "machine")
            self.folder = os.path.join(root, "C")
            profile = "C:\\Users\\u"
            for d in ["C/Windows", "C/Users/u/AppData/Local/Temp", "images"]:
                os.makedirs(os.path.join(root, d))
            with open(os.path.join(root, "machine.json"), "w") as f:
                json.dump({"elevation": "elevated"}, f)
            self.env.update({"VELMORA_SIM_ROOT": root, "SystemDrive": "C:", "SystemRoot": "C:\\Windows",
                             "windir": "C:\\Windows", "ProgramData": "C:\\ProgramData", "USERPROFILE": profile,
                             "TEMP": profile + "\\AppData\\Local\\Temp", "LOCALAPPDATA": profile + "\\AppData\\Local",
                             "APPDATA": profile + "\\AppData\\Roaming"})
            self.image = os.path.join(root, "images", "C.img")
            self.local = os.path.join(root, "C", "Users", "u", "AppData", "Local")
        self.decoy = os.path.join(self.folder, "movie.mkv")
        with open(self.decoy, "wb") as f:
            f.write(DECOY)

    def use(self, image, length=None):
        """Puts the volume behind the drive (Wine's server restarted to see the new device)."""
        crafted_volumes.write_sparse(image, self.image, length)
        if windows_lane():
            wine = dict(os.environ, WINEPREFIX=self.prefix)
            subprocess.run(["wineserver", "-k"], env=wine, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=wine, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            link = os.path.join(self.prefix, "dosdevices", "d::")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(self.image, link)

    def path(self, relative):
        return self.letter + ":\\" + relative

    def session_log(self):
        local = glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Local"))[0] \
            if windows_lane() else self.local
        text = ""
        for name in sorted(glob.glob(os.path.join(local, "Velmora", "logs", "session_*"))):
            with open(name, encoding="utf-8") as f:
                text += f.read()
        return text

    def config(self, **more):
        return dict({"target_drive": self.letter + ":", "category_filter": ["large_files"]}, **more)

    def close(self):
        if windows_lane():
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=self.prefix),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def large_files(answer):
    cats = [c for c in answer["ok"]["categories"] if c["id"] == "large_files"]
    return {i["path"]: i["size_bytes"] for c in cats for i in c["items"] if i["rule_id"] == "large-file"}


class DamagedVolumes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.drive = Drive()
        with open(crafted_volumes.LISTING, encoding="utf-8") as f:
            cls.truth, _ = expected_from_listing(f.read(), cls.drive.letter)

    @classmethod
    def tearDownClass(cls):
        cls.drive.close()

    def scan(self):
        h = Harness("--log", env=self.drive.env)
        h.send(1, "start_scan", {"config": self.drive.config()})
        answer, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        self.assertIn("ok", answer)
        return answer

    def clean_the_decoy(self):
        """The target the broken chain used to offer: the decoy stays, refused."""
        target = [self.drive.path("movie.mkv"), crafted_volumes.MOVIE_SIZE, "large_files", "large-file"]
        h = Harness("--log", env=self.drive.env)
        h.send(2, "execute_clean", {"targets": [target]})
        answer, _ = h.answer(2)
        self.assertEqual(h.close()[1], 0)
        report = answer["ok"]
        self.assertEqual(report["freed_bytes"], 0)
        self.assertEqual([(e["result"], e["skip_reason"]) for e in report["skipped"]],
                         [("skipped", "system_protected")])
        with open(self.drive.decoy, "rb") as f:
            self.assertEqual(f.read(), DECOY)

    def test_each_crafted_volume_ends_in_an_answer_without_a_wrong_item(self):
        movie = self.drive.path("Users\\alice\\Videos\\movie.mkv")
        backup = self.drive.path("Data\\backup.img")
        truth = self.truth
        self.assertIn(movie, truth)
        # What the scan must offer: the files the volume holds, less those a damage hides.
        index_lost = {}  # the MFT is refused; the journal or the walk finds only the decoy
        cases = {
            "self_parent": {k: v for k, v in truth.items() if k != movie},
            "tiny_sectors_wrapping_runs": index_lost,
            "runs_past_volume": index_lost,
            "overlapping_runs": index_lost,
            "huge_sizes": {k: v for k, v in truth.items() if k not in (movie, backup)},
            "sparse_mft": truth,
        }
        refusals = {"tiny_sectors_wrapping_runs": "VBR 簇参数异常: 1 B/扇区 × 1 扇区/簇",
                    "runs_past_volume": "$MFT 数据流 runlist 解析失败",
                    "overlapping_runs": "$MFT 数据流 runlist 解析失败"}
        for name, offered in cases.items():
            with self.subTest(name):
                self.drive.use(crafted_volumes.CRAFTED[name]())
                answer = self.scan()
                self.assertEqual(large_files(answer), offered)
                self.assertNotIn(self.drive.path("movie.mkv"), json.dumps(answer, ensure_ascii=False))
                self.assertLess(answer["ok"]["total_bytes"], 1 << 40)
                if name in refusals:
                    self.assertIn(refusals[name], self.drive.session_log())
                self.clean_the_decoy()

    def test_a_cancel_during_a_long_index_build_ends_the_scan(self):
        image, length = crafted_volumes.long_allocated_mft()
        self.drive.use(image, length)
        h = Harness("--log", env=self.drive.env)
        h.send(1, "start_scan", {"config": self.drive.config()})
        while True:
            line = h.next_line()
            if line.get("event") == "scan_progress" and line["payload"]["phase"] == BUILDING:
                break
        h.send(2, "cancel_scan", {})
        answers = {}
        while not {1, 2} <= answers.keys():
            line = h.next_line()
            if "id" in line:
                answers[line["id"]] = line
        self.assertEqual(answers[2], {"id": 2, "ok": None})
        self.assertIs(answers[1]["ok"]["was_cancelled"], True)
        # The next scan starts (one that needs no index).
        h.send(3, "start_scan", {"config": self.drive.config(category_filter=["vss_shadows"])})
        answer, _ = h.answer(3)
        self.assertIn("ok", answer)
        self.assertEqual(h.close()[1], 0)
        log = self.drive.session_log()
        self.assertIn("MFT 直读随扫描取消而停止", log)
        self.assertIn("[cancel_scan] 扫描任务已结束，取消完成", log)
        self.assertNotIn("等待扫描任务结束超时", log)


@unittest.skipIf(os.name != "posix", "posix host only")
class RawDriveClaimingNtfs(unittest.TestCase):
    """A drive the system reports as RAW whose first sector claims NTFS: its bytes are never
    read as a volume."""

    def test_no_index_is_read(self):
        if windows_lane():
            self.skipTest("Wine reports a drive's file system from its folder, never RAW")
        drive = Drive()
        self.addCleanup(drive.close)
        drive.use(crafted_volumes.load())
        with open(os.path.join(drive.env["VELMORA_SIM_ROOT"], "machine.json"), "w") as f:
            json.dump({"elevation": "elevated", "drives": [{"letter": "C", "fs": "RAW"}]}, f)
        h = Harness("--log", env=drive.env)
        h.send(1, "start_scan", {"config": drive.config()})
        answer, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        self.assertEqual(large_files(answer), {})
        log = drive.session_log()
        self.assertIn("目标卷不是 NTFS 文件系统（实际为: RAW）", log)
        self.assertNotIn("MFT 直读", log)


if __name__ == "__main__":
    harness_support.main()
