"""The large-file, duplicate-file, downloads, directory-space and migration scanners through
velmora-harness on simulated machines: one whole scan with all of them, the clean command's
answer to their analysis-only items, other accounts' private folders, and the large-file scan
over a real NTFS image."""
import glob
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ntfs"))
import crafted_volumes  # noqa: E402
import harness_support  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402

DAY = 86400
MIB = 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
NTFS = os.path.join(HERE, "..", "fixtures", "ntfs")
PROFILE = "C:\\Users\\u"


class Machine:
    """A simulated machine with the system variables pointing into it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-files-")
        self.root = os.path.join(self.dir, "machine")
        os.makedirs(os.path.join(self.root, "C", "Windows"))
        self.env = dict(os.environ)
        self.env.update({"VELMORA_SIM_ROOT": self.root, "SystemDrive": "C:", "SystemRoot": "C:\\Windows",
                         "windir": "C:\\Windows", "ProgramData": "C:\\ProgramData", "USERPROFILE": PROFILE,
                         "TEMP": PROFILE + "\\AppData\\Local\\Temp", "LOCALAPPDATA": PROFILE + "\\AppData\\Local",
                         "APPDATA": PROFILE + "\\AppData\\Roaming", "VELMORA_API_BASE_URL": "http://127.0.0.1:9"})
        self.put(PROFILE + "\\AppData\\Local\\Temp\\t.tmp")

    def host(self, windows_path):
        return os.path.join(self.root, windows_path[0], *[p for p in windows_path[3:].split("\\") if p])

    def put(self, windows_path, data=b"x", size=None, age=0):
        path = self.host(windows_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
            if size is not None:
                f.truncate(size)
        t = time.time() - age
        os.utime(path, (t, t))
        return path

    def tree(self):
        """Every path below the machine's C folder with its size (links not followed), less the
        program's own folder (rules, logs)."""
        out = {}
        own = self.host(PROFILE + "\\AppData\\Local\\Velmora")
        for base, dirs, files in os.walk(os.path.join(self.root, "C")):
            if base.startswith(own):
                continue
            for name in dirs + files:
                p = os.path.join(base, name)
                out[p] = os.lstat(p).st_size if not os.path.isdir(p) or os.path.islink(p) else 0
        return out

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class EveryFileScanner(unittest.TestCase):
    def setUp(self):
        if windows_lane():
            self.skipTest("the simulated machine exists only on the posix stand-in")
        self.machine = Machine()
        m = self.machine
        m.put(PROFILE + "\\Videos\\film.mkv", size=300 * MIB, age=400 * DAY)
        m.put(PROFILE + "\\Downloads\\setup.exe", b"MZ" * 5000, age=30 * DAY)
        m.put(PROFILE + "\\Downloads\\notes.txt", b"n" * 100, age=2 * DAY)
        photo = bytes(range(256)) * 8192
        m.put(PROFILE + "\\Pictures\\a.jpg", photo)
        m.put(PROFILE + "\\Desktop\\a - copy.jpg", photo)
        # Beside copies and an empty folder in places the guard protects, the same where a clean
        # may remove them: only the latter are offered.
        song = bytes(reversed(range(256))) * 4096
        m.put(PROFILE + "\\Music\\b.mp3", song)
        m.put(PROFILE + "\\Music\\old\\b - copy.mp3", song)
        os.makedirs(m.host(PROFILE + "\\Documents\\empty"))
        os.makedirs(m.host(PROFILE + "\\Music\\empty"))

    def tearDown(self):
        self.machine.close()

    def test_categories_totals_and_analysis_items_that_clean_nothing(self):
        h = Harness(env=self.machine.env)
        h.send(1, "start_scan", {})
        answer, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        result = answer["ok"]
        cats = {c["id"]: c for c in result["categories"]}
        for cid in ["large_files", "duplicate_files", "downloads", "dir_space", "migrate_suggestion"]:
            self.assertIn(cid, cats)
            self.assertEqual(cats[cid]["total_bytes"], sum(i["size_bytes"] for i in cats[cid]["items"]), cid)
        self.assertEqual(result["total_bytes"], sum(c["total_bytes"] for c in result["categories"]))
        self.assertEqual(result["total_items"], sum(len(c["items"]) for c in result["categories"]))

        paths = lambda cid: sorted(i["path"] for i in cats[cid]["items"])  # noqa: E731
        self.assertEqual(paths("large_files"), [PROFILE + "\\Music\\empty", PROFILE + "\\Videos\\film.mkv"])
        self.assertEqual(paths("duplicate_files"), [PROFILE + "\\Music\\old\\b - copy.mp3"])
        self.assertEqual(paths("downloads"), [PROFILE + "\\Downloads\\setup.exe"])
        self.assertEqual(paths("migrate_suggestion"),
                         [PROFILE + "\\" + n for n in ["Desktop", "Downloads", "Pictures", "Videos"]])
        space = {i["path"]: i["size_bytes"] for i in cats["dir_space"]["items"]}
        self.assertEqual(space[PROFILE + "\\Videos"], 300 * MIB)
        self.assertEqual(space[PROFILE + "\\Documents"], 0)

        # Analysis-only items handed to the clean command delete nothing.
        before = self.machine.tree()
        targets = [[i["path"], i["size_bytes"], cid, i["rule_id"]]
                   for cid in ["dir_space", "migrate_suggestion"] for i in cats[cid]["items"]]
        h = Harness(env=self.machine.env)
        h.send(2, "execute_clean", {"targets": targets})
        answer, _ = h.answer(2)
        self.assertEqual(h.close()[1], 0)
        self.assertEqual(answer["ok"]["freed_bytes"], 0)
        self.assertEqual(self.machine.tree(), before)


# The large-file rules, worked out from an image's own listing: on C: its system places are
# skipped (a few allowed again), on another drive only its recycle bin and System Volume Information.
EXCLUDED = {"vhd", "vhdx", "iso", "exe", "dll", "sys", "drv", "ocx", "db", "sqlite", "mdb", "reg"}
SYSTEM_PLACES = ["windows", "program files", "program files (x86)", "programdata"]
ALLOWED = ["programdata\\" + p for p in ["microsoft\\windows\\wer", "nvidia corporation\\downloader",
                                         "nvidia corporation\\netservice", "intel\\shadercache"]]
LINE = re.compile(r"^\s*(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+:\d+\s+\d+ (.*)$")


def expected_from_listing(listing, drive="C"):
    """(large files with sizes, empty folders) that the scan of the image as `drive` must
    report, from `ntfsls` output."""
    root = drive.lower() + ":\\"
    skip = [root + p for p in ["$recycle.bin", "system volume information"] +
            (SYSTEM_PLACES if drive.upper() == "C" else [])]
    allowed = [root + p for p in ALLOWED] if drive.upper() == "C" else []
    entries = {}  # folder -> [(name, size, is_dir)]
    folder = None
    for line in listing.splitlines():
        if line.startswith("### "):
            folder = line[4:]
            entries[folder] = []
            continue
        m = LINE.match(line)
        name = m.group(3)
        if name in ("./", "../"):
            continue
        entries[folder].append((name.rstrip("/"), int(m.group(2)), name.endswith("/")))

    def windows(folder, name):
        return drive.upper() + ":" + (folder.rstrip("/") + "/" + name).replace("/", "\\")

    large, empty = {}, set()
    for folder, items in entries.items():
        for name, size, is_dir in items:
            path = windows(folder, name)
            lower = path.lower()
            searched = any(lower.startswith(p) for p in allowed) or not any(lower.startswith(p) for p in skip)
            if is_dir:
                sub = folder.rstrip("/") + "/" + name
                if not entries.get(sub) and not name.startswith(".") and not any(lower.startswith(p) for p in skip):
                    empty.add(path)
                continue
            dot = name.rfind(".")
            ext = name[dot + 1:].lower() if dot > 0 else ""
            if searched and ext not in EXCLUDED and size > 104857600:
                large[path] = size
    return large, empty


class OtherAccounts(unittest.TestCase):
    """Another account's Desktop, Documents, Pictures, Downloads, .ssh and .gnupg are offered and
    cleaned no more than the current user's, registered or not; its other folders still are."""

    PROFILE_LIST = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"

    def setUp(self):
        if windows_lane():
            self.skipTest("a second registered account exists only on the posix stand-in")
        self.machine = m = Machine()
        reg = "Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n\r\n" % self.PROFILE_LIST
        for sid, path in [("S-1-5-21-1-2-3-1001", PROFILE), ("S-1-5-21-1-2-3-1002", "C:\\Users\\zhangsan")]:
            reg += '[%s\\%s]\r\n"ProfileImagePath"="%s"\r\n\r\n' % (self.PROFILE_LIST, sid,
                                                                       path.replace("\\", "\\\\"))
        os.makedirs(os.path.join(m.root, "registry"))
        with open(os.path.join(m.root, "registry", "HKLM.reg"), "w", encoding="utf-8") as f:
            f.write(reg)
        with open(os.path.join(m.root, "machine.json"), "w") as f:
            json.dump({"current_user_sid": "S-1-5-21-1-2-3-1001"}, f)
        self.kept = ["C:\\Users\\zhangsan\\Documents\\家庭录像.mp4", "C:\\Users\\zhangsan\\Desktop\\毕业设计.zip",
                     "C:\\Users\\zhangsan\\Pictures\\raw.bin", "C:\\Users\\zhangsan\\.ssh\\keys.bin",
                     "C:\\Users\\Public\\Downloads\\shared.bin", "C:\\Users\\olduser\\Documents\\old.bin",
                     PROFILE + "\\Documents\\mine.bin"]
        for i, path in enumerate(self.kept):
            m.put(path, bytes([i]) * 4096, size=(120 + i) * MIB)
        m.put("C:\\Users\\zhangsan\\Videos\\旅行.mp4", size=150 * MIB)
        for folder in ["C:\\Users\\zhangsan\\Documents\\空", "C:\\Users\\zhangsan\\Music\\empty"]:
            os.makedirs(m.host(folder))

    def tearDown(self):
        self.machine.close()

    def call(self, cmd, args):
        h = Harness(env=self.machine.env)
        h.send(1, cmd, args)
        answer, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        return answer["ok"]

    def test_private_folders_are_neither_offered_nor_cleaned(self):
        m = self.machine
        scan = self.call("start_scan", {"config": {"category_filter": ["large_files"]}})
        offered = sorted(i["path"] for c in scan["categories"] for i in c["items"]
                         if i["rule_id"] in ("large-file", "empty-directory"))
        self.assertEqual(offered, ["C:\\Users\\zhangsan\\Music\\empty", "C:\\Users\\zhangsan\\Videos\\旅行.mp4"])

        # What an older scan or the page could still send: only the offered items go.
        victims = {p: open(m.host(p), "rb").read() for p in self.kept}
        targets = [[p, (120 + i) * MIB, "large_files", "large-file"] for i, p in enumerate(self.kept)]
        targets += [["C:\\Users\\zhangsan\\Documents\\空", 0, "large_files", "empty-directory"]]
        targets += [[p, 0, "large_files", "empty-directory" if "empty" in p else "large-file"] for p in offered]
        report = self.call("execute_clean", {"targets": targets})
        self.assertEqual([e["skip_reason"] for e in report["skipped"]], ["system_protected"] * (len(self.kept) + 1))
        self.assertEqual({p: open(m.host(p), "rb").read() for p in self.kept}, victims)
        self.assertTrue(os.path.isdir(m.host("C:\\Users\\zhangsan\\Documents\\空")))
        for path in offered:
            self.assertFalse(os.path.exists(m.host(path)), path)


class LargeFilesOnNtfs(unittest.TestCase):
    NAME = "large-512s-4k-1k"

    def setUp(self):
        if windows_lane():
            self.skipTest("the Linux lane reads the image as images/C.img of a simulated machine")
        self.machine = Machine()
        m = self.machine
        os.makedirs(os.path.join(m.root, "images"))
        crafted_volumes.write_sparse(crafted_volumes.load(), os.path.join(m.root, "images", "C.img"))
        with open(os.path.join(m.root, "machine.json"), "w") as f:
            json.dump({"elevation": "elevated"}, f)

    def tearDown(self):
        self.machine.close()

    def test_the_index_road_reports_what_the_listing_says(self):
        with open(os.path.join(NTFS, self.NAME + ".ntfsls.txt"), encoding="utf-8") as f:
            large, empty = expected_from_listing(f.read())
        # The listing has both sides of every rule; the host's C folder has none of these files.
        self.assertIn("C:\\ProgramData\\NVIDIA Corporation\\Downloader\\drv.bin", large)
        self.assertIn("C:\\Users\\alice\\over.bin", large)
        self.assertNotIn("C:\\Users\\alice\\exact.bin", large)
        self.assertIn("C:\\Users\\alice\\Empty", empty)

        h = Harness("--log", env=self.machine.env)
        h.send(1, "start_scan", {"config": {"category_filter": ["large_files"]}})
        answer, _ = h.answer(1)
        self.assertEqual(h.close()[1], 0)
        cat = [c for c in answer["ok"]["categories"] if c["id"] == "large_files"][0]
        got_large = {i["path"]: i["size_bytes"] for i in cat["items"] if i["rule_id"] == "large-file"}
        got_empty = {i["path"] for i in cat["items"] if i["rule_id"] == "empty-directory"}
        self.assertEqual(got_large, large)
        self.assertEqual(got_empty, empty)
        descriptions = {i["path"]: i["description"] for i in cat["items"]}
        self.assertEqual(descriptions["C:\\Users\\alice\\Videos\\movie.mkv"],
                         "Large file (157 MB): C:\\Users\\alice\\Videos\\movie.mkv")

        log = ""
        for name in glob.glob(os.path.join(self.machine.host(PROFILE + "\\AppData\\Local"), "Velmora", "logs", "*")):
            with open(name, encoding="utf-8") as f:
                log += f.read()
        self.assertIn("FileScanner: volume 'C:\\' detected as NTFS, using USN Journal fast path", log)
        self.assertIn("[PERF] FileScanner: MFT 直读模式——文件大小已在索引中，本阶段零 stat", log)
        self.assertNotIn("starting fallback recursive scan", log)


if __name__ == "__main__":
    harness_support.main()
