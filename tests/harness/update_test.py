"""The self-update commands through velmora-harness, against a loopback server of the test's own
and a key pair made for the test by the minisign tool. The compiled-in update hosts are never
asked: every run passes its own endpoints with --updater-config."""
import base64
import glob
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402

NEW_VERSION = "1.2.0"


def canned_tool():
    folder = os.path.dirname(os.path.abspath(harness_support.options().harness))
    return os.path.join(folder, "velmora_canned_tool" + (".exe" if windows_lane() else ""))


class Server:
    """Serves a table of paths: path -> (status, body, headers). Records every request path."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        self.hold = None  # an Event the package answer waits for, when set
        self.trickle = None  # (bytes, seconds): the package body sent this slowly, when set
        self.stop = threading.Event()  # ends a trickle
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                server.requests.append(self.path)
                status, body, headers = server.routes.get(self.path, (404, b"not here", {}))
                if self.path == "/pkg" and server.hold is not None:
                    server.hold.wait(60)
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                if "Content-Length" not in headers:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.path == "/pkg" and server.trickle is not None:
                    step, pause = server.trickle
                    for i in range(0, len(body), step):
                        if server.stop.wait(pause):
                            return
                        try:
                            self.wfile.write(body[i:i + step])
                            self.wfile.flush()
                        except OSError:
                            return
                    return
                # In pieces, so that the client sees several chunks.
                for i in range(0, len(body), 100000):
                    self.wfile.write(body[i:i + 100000])
                    self.wfile.flush()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.handle_error = lambda *args: None  # a refused download hangs up on purpose
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.stop.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class UpdateCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="velmora-keys-")
        for name in ("a", "b"):
            subprocess.run(["minisign", "-G", "-W", "-p", cls.key(name, "pub"), "-s", cls.key(name, "sec")],
                           check=True, capture_output=True)
        with open(canned_tool(), "rb") as f:
            cls.package = f.read()

        # Windows lane: one Wine prefix for every harness run of this file, so that the test can
        # find the prefix's %LOCALAPPDATA%.
        cls.wine_scratch = None
        if windows_lane():
            cls.wine_scratch = os.environ.get("VELMORA_WINE_SCRATCH") or os.path.join(cls.keys, "wine")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    @classmethod
    def key(cls, name, kind):
        return os.path.join(cls.keys, "%s.%s" % (name, kind))

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="velmora-update-")
        self.server = Server()
        self.env = dict(os.environ)
        self.session = None
        if windows_lane():
            self.env["VELMORA_WINE_SCRATCH"] = self.wine_scratch
            self.updates = None
            self.launched = None
        else:
            self.root = os.path.join(self.work, "machine")
            os.makedirs(os.path.join(self.root, "C", "Users", "u", "AppData", "Local"))
            os.makedirs(os.path.join(self.root, "C", "Windows", "Temp"))
            self.env["VELMORA_SIM_ROOT"] = self.root
            self.env["LOCALAPPDATA"] = "C:\\Users\\u\\AppData\\Local"
            self.updates = os.path.join(self.root, "C", "Users", "u", "AppData", "Local", "Velmora", "updates")
            self.launched = os.path.join(self.root, "launched.log")
        shutil.rmtree(self.updates_folder(), ignore_errors=True)

    def tearDown(self):
        if self.session:
            self.session.close()
        self.server.close()
        shutil.rmtree(self.work, ignore_errors=True)

    # --- building blocks -------------------------------------------------------------------

    def sign(self, data, key="a", version=NEW_VERSION, legacy=False, comment=None):
        path = os.path.join(self.work, "to-sign")
        with open(path, "wb") as f:
            f.write(data)
        if comment is None:
            comment = "timestamp:1700000000\tfile:velmora-setup.exe\tversion:" + version
        cmd = ["minisign", "-S", "-s", self.key(key, "sec"), "-m", path, "-x", path + ".sig", "-t", comment]
        if legacy:
            cmd.append("-l")
        subprocess.run(cmd, check=True, capture_output=True)
        with open(path + ".sig", "rb") as f:
            return f.read()

    def serve_update(self, version=NEW_VERSION, package=None, signature=None, size=None, notes="<b>修复</b>",
                     pub_date="2026-01-05T16:00:00+08:00", package_route=None):
        package = self.package if package is None else package
        signature = self.sign(package) if signature is None else signature
        manifest = {"version": version, "url": self.server.base + "/pkg",
                    "size": len(package) if size is None else size,
                    "signature": base64.b64encode(signature).decode() if isinstance(signature, bytes) else signature}
        if notes is not None:
            manifest["notes"] = notes
        if pub_date is not None:
            manifest["pub_date"] = pub_date
        self.server.routes["/latest.json"] = (200, json.dumps(manifest).encode(), {})
        self.server.routes["/pkg"] = package_route or (200, package, {})

    def harness(self, endpoints=None, key="a", speed_window_ms=None, flags=()):
        with open(self.key(key, "pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        config = os.path.join(self.work, "updater.json")
        settings = {"endpoints": endpoints or [self.server.base + "/latest.json"], "pubkey": pubkey,
                    "allow_loopback_http": True}
        if speed_window_ms is not None:
            settings["speed_window_ms"] = speed_window_ms
        with open(config, "w") as f:
            json.dump(settings, f)
        return Harness("--updater-config", config, *flags, env=self.env)

    def call(self, cmd, **kw):
        """One call; with no endpoints or key of its own, in the test's one harness session."""
        if kw:
            h = self.harness(**kw)
        else:
            if not self.session:
                self.session = self.harness()
            h = self.session
        self.call_id = getattr(self, "call_id", 0) + 1
        h.send(self.call_id, cmd)
        answer, before = h.answer(self.call_id)
        del answer["id"]
        if kw:
            rest, code = h.close()
            self.assertEqual(code, 0)
            before += rest
        return answer, before

    def updates_folder(self):
        if self.updates:
            return self.updates
        found = glob.glob(os.path.join(self.wine_scratch, "prefix", "drive_c", "users", "*", "AppData",
                                       "Local", "Velmora", "updates"))
        return found[0] if found else os.path.join(self.work, "no-updates-folder")

    def package_files(self):
        return sorted(glob.glob(os.path.join(self.updates_folder(), "*")))

    def windows_temp(self):
        if not windows_lane():
            return os.path.join(self.root, "C", "Windows", "Temp")
        return os.path.join(self.wine_scratch, "prefix", "drive_c", "windows", "temp")

    def install_folders(self):
        return sorted(glob.glob(os.path.join(self.windows_temp(), "Velmora-update-*")))

    def session_log(self):
        logs = os.path.join(os.path.dirname(self.updates_folder()), "logs")
        text = ""
        for p in sorted(glob.glob(os.path.join(logs, "session_*"))):
            with open(p, encoding="utf-8") as f:
                text += f.read()
        return text

    def assert_nothing_installed(self, events):
        self.assertNotIn("update://done", [e.get("event") for e in events])
        self.assertEqual(self.package_files(), [])
        self.assertEqual(self.install_folders(), [])
        if self.launched:
            self.assertFalse(os.path.exists(self.launched))

    # --- tests -----------------------------------------------------------------------------

    def test_valid_package_is_started_from_a_private_folder_in_the_windows_temp_folder(self):
        for legacy in (False, True):
            with self.subTest(legacy=legacy):
                shutil.rmtree(self.updates_folder(), ignore_errors=True)
                for folder in self.install_folders():
                    shutil.rmtree(folder)
                if self.launched and os.path.exists(self.launched):
                    os.remove(self.launched)
                self.serve_update(signature=self.sign(self.package, legacy=legacy))
                h = self.harness(flags=("--log",))
                h.send(1, "download_and_install_update")
                answer, events = h.answer(1)
                self.assertEqual(h.close()[1], 0)
                self.assertEqual(answer.get("ok", "missing"), None, answer)
                names = [e["event"] for e in events]
                self.assertEqual(names[-1], "update://done")
                percents = [e["payload"] for e in events if e["event"] == "update://progress"]
                self.assertEqual(percents[-2:], [100, 100])
                self.assertEqual(percents, sorted(percents))
                self.assertGreater(len(percents), 2)
                # The download is gone; what started is a copy in a new folder of its own.
                self.assertEqual(self.package_files(), [])
                folders = self.install_folders()
                self.assertEqual(len(folders), 1, folders)
                self.assertRegex(os.path.basename(folders[0]), r"^Velmora-update-[0-9a-f]{16}$")
                exes = glob.glob(os.path.join(folders[0], "*.exe"))
                self.assertEqual(len(exes), 1, exes)
                with open(exes[0], "rb") as f:
                    self.assertEqual(f.read(), self.package)
                windows_folder = "C:\\Windows\\Temp\\" + os.path.basename(folders[0])
                log = self.session_log()
                self.assertIn("更新包已复制到安装目录并再次校验 path=", log)
                if self.launched:
                    with open(self.launched, encoding="utf-8") as f:
                        lines = f.read().splitlines()
                    self.assertEqual(len(lines), 1)
                    program, parameters, rights = lines[0].split("\t")
                    self.assertEqual(program, windows_folder + "\\" + os.path.basename(exes[0]))
                    self.assertEqual((parameters, rights), ("", "not_elevated"))
                    with open(os.path.join(self.root, "machine.json"), encoding="utf-8") as f:
                        self.assertIn(windows_folder, json.load(f)["private_folders"])
                    self.assertIn("更新包已复制到安装目录并再次校验 path=" + program, log)
                # The started package (the canned tool) records its arguments next to itself.
                deadline = time.monotonic() + 60
                while not os.path.exists(exes[0] + ".args") and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(exes[0] + ".args"))

    def test_refused_packages_leave_nothing_behind(self):
        good = self.package
        flipped = bytearray(good)
        flipped[len(flipped) // 2] ^= 1
        signature = self.sign(good).decode().splitlines()
        edited_comment = "\n".join(signature[:2] + [signature[2] + "x"] + signature[3:]) + "\n"
        raw = bytearray(base64.b64decode(signature[1]))
        raw[0:2] = b"Ex"
        unknown_algorithm = "\n".join(
            signature[:1] + [base64.b64encode(bytes(raw)).decode()] + signature[2:]) + "\n"
        cases = [
            ("flipped byte", dict(package=bytes(flipped), signature=self.sign(good)), "更新包的签名无效"),
            ("truncated", dict(size=len(good), package_route=(200, good[:-1000], {})), "下载不完整"),
            ("other key", dict(signature=self.sign(good, key="b")), "签名所用的密钥与更新公钥不符"),
            ("edited trusted comment", dict(signature=edited_comment.encode()), "签名的可信注释无效"),
            ("older package under a newer manifest", dict(signature=self.sign(good, version="1.1.5")),
             "签名中的版本（1.1.5）与更新清单的版本（1.2.0）不符"),
            ("no version in the comment", dict(signature=self.sign(good, comment="timestamp:1\tfile:x")),
             "签名的可信注释中没有版本"),
            ("unknown algorithm", dict(signature=unknown_algorithm.encode()), "不支持的签名算法"),
            ("bad Base64", dict(signature="not*base64"), "更新清单中的签名不是有效的 Base64 文本"),
            ("more than the size", dict(size=len(good) - 1), "超过更新清单给出的大小"),
            ("404", dict(package_route=(404, b"gone", {})), "Download request failed with status: 404"),
            ("302 not followed", dict(package_route=(302, b"", {"Location": "/elsewhere"})),
             "Download request failed with status: 302"),
        ]
        for name, kw, text in cases:
            with self.subTest(name):
                self.server.requests.clear()
                self.serve_update(**kw)
                answer, events = self.call("download_and_install_update")
                self.assertIn("err", answer)
                self.assertTrue(answer["err"].startswith("下载或安装更新失败："), answer["err"])
                self.assertIn(text, answer["err"])
                self.assert_nothing_installed(events)
                self.assertNotIn("/elsewhere", self.server.requests)

    def test_check_reports_the_newer_version(self):
        self.serve_update()
        answer, _ = self.call("check_update")
        self.assertEqual(list(answer["ok"].items()), [  # noqa: E501
            ("available", True), ("currentVersion", "1.1.0"), ("latestVersion", NEW_VERSION),
            ("releaseNotes", "<b>修复</b>"), ("releaseDate", "2026-01-05T16:00:00+08:00")])
        # An unreadable date gives null and keeps the endpoint.
        self.serve_update(pub_date="5 Jan 2026", notes=None)
        answer, _ = self.call("check_update")
        self.assertEqual((answer["ok"]["releaseNotes"], answer["ok"]["releaseDate"]), (None, None))
        self.assertTrue(answer["ok"]["available"])

    def test_endpoints_are_tried_in_order_until_one_answers(self):
        self.serve_update()
        self.server.routes["/garbage.json"] = (200, b"{not json", {})
        self.server.routes["/no-url.json"] = (200, json.dumps({"version": "9.0.0"}).encode(), {})
        dead = "http://127.0.0.1:9/latest.json"
        endpoints = [dead, self.server.base + "/missing.json", self.server.base + "/garbage.json",
                     self.server.base + "/no-url.json", self.server.base + "/latest.json"]
        answer, _ = self.call("check_update", endpoints=endpoints)
        self.assertEqual(answer["ok"]["latestVersion"], NEW_VERSION)
        self.assertEqual(self.server.requests, ["/missing.json", "/garbage.json", "/no-url.json", "/latest.json"])
        # All of them failing: the last one's text.
        answer, _ = self.call("check_update", endpoints=endpoints[:3])
        self.assertTrue(answer["err"].startswith("检查更新失败：" + self.server.base + "/garbage.json"),
                        answer["err"])

    def test_no_newer_version(self):
        for version in ("1.1.0", "1.0.9"):
            with self.subTest(version=version):
                self.serve_update(version=version)
                answer, _ = self.call("check_update")
                self.assertEqual(answer["ok"], {"available": False, "currentVersion": "1.1.0",
                                                "latestVersion": "1.1.0", "releaseNotes": None,
                                                "releaseDate": None})
                answer, events = self.call("download_and_install_update")
                self.assertEqual(answer["err"], "当前已是最新版本，无需更新")
                self.assert_nothing_installed(events)

    def test_a_download_too_slow_ends(self):
        # Under 1 KiB/s over the window (shortened for the test): a trickle, and a server that
        # sends its head and then nothing at all.
        for name, trickle in (("trickle", (2, 0.2)), ("silent", (1, 3600))):
            with self.subTest(name):
                self.server.trickle = trickle
                self.serve_update()
                h = self.harness(speed_window_ms=1500)
                started = time.monotonic()
                h.send(1, "download_and_install_update")
                answer, events = h.answer(1)
                elapsed = time.monotonic() - started
                h.close()
                self.assertEqual(answer.get("err"), "下载或安装更新失败：下载速度过低，已中止")
                self.assertLess(elapsed, 90)  # the whole package would take hours at this pace
                self.assert_nothing_installed(events)

    def test_start_up_removes_leftover_packages_only_from_a_real_updates_folder(self):
        folder = self.updates_folder()
        if folder.endswith("no-updates-folder"):
            # Windows lane: the prefix's profile exists once a first harness has run.
            self.call("get_update_version_info")
            self.session.close()
            self.session = None
            folder = os.path.join(os.path.dirname(glob.glob(os.path.join(
                self.wine_scratch, "prefix", "drive_c", "users", "*", "AppData", "Local"))[0]),
                "Local", "Velmora", "updates")
        local = os.path.dirname(os.path.dirname(folder))
        foreign = os.path.join(os.path.dirname(local), "alice")
        shutil.rmtree(foreign, ignore_errors=True)
        os.makedirs(foreign)
        for name in ("Velmora_1.2.0_aa.exe", "Velmora_9.exe", "setup.exe"):
            with open(os.path.join(foreign, name), "wb") as f:
                f.write(b"alice's " + name.encode())

        def listing():
            out = []
            for base, dirs, files in os.walk(foreign):
                for n in sorted(files):
                    with open(os.path.join(base, n), "rb") as f:
                        out.append((n, f.read()))
            return out

        before = listing()
        # A real folder: only the program's own leftovers go; a link named like one stays.
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "Velmora_dir.exe"))
        for name in ("Velmora_1.2.0_0123456789abcdef.exe", "Velmora_x.exe", "notes.txt", "velmora_lower.exe"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"left")
        os.symlink(os.path.join(foreign, "Velmora_9.exe"), os.path.join(folder, "Velmora_link.exe"))
        h = self.harness(flags=("--log",))
        self.assertEqual(h.close()[1], 0)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["Velmora_dir.exe", "Velmora_link.exe", "notes.txt", "velmora_lower.exe"])
        self.assertEqual(listing(), before)

        # The folder a link to someone else's: nothing there is deleted, and a real folder is made
        # (under Wine, which acts on a link as on its target, the link can only be refused).
        shutil.rmtree(folder)
        os.symlink(foreign, folder)
        self.addCleanup(lambda: os.path.islink(folder) and os.remove(folder))
        h = self.harness(flags=("--log",))
        self.assertEqual(h.close()[1], 2 if windows_lane() else 0)
        self.assertEqual(listing(), before)
        if not windows_lane():
            self.assertFalse(os.path.islink(folder))
            self.assertTrue(os.path.isdir(folder))
        shutil.rmtree(foreign, ignore_errors=True)

    def test_start_up_removes_the_folders_packages_were_started_from(self):
        if windows_lane():
            self.skipTest("Wine reads back no owner of a folder: its start-up leaves them all")
        temp = self.windows_temp()
        ours = os.path.join(temp, "Velmora-update-0123456789abcdef")
        users = os.path.join(temp, "Velmora-update-fedcba9876543210")
        foreign = os.path.join(self.work, "machine", "C", "Users", "alice")
        for folder in (ours, users, foreign):
            os.makedirs(folder)
        for folder in (ours, users, foreign):
            with open(os.path.join(folder, "Velmora_1.2.0_aa.exe"), "wb") as f:
                f.write(b"package")
        with open(os.path.join(ours, "Velmora_1.2.0_aa.exe.args"), "wb") as f:
            f.write(b"")
        os.symlink(foreign, os.path.join(temp, "Velmora-update-link"))
        with open(os.path.join(self.root, "machine.json"), "w", encoding="utf-8") as f:
            json.dump({"folder_owners": {"C:\\Windows\\Temp\\Velmora-update-fedcba9876543210":
                                         "S-1-5-21-1-2-3-1001"}}, f)
        h = self.harness(flags=("--log",))
        self.assertEqual(h.close()[1], 0)
        # Only the folder of the program's own goes; one a user made, and a link, stay.
        self.assertEqual(sorted(os.listdir(temp)), ["Velmora-update-fedcba9876543210", "Velmora-update-link"])
        self.assertEqual(os.listdir(users), ["Velmora_1.2.0_aa.exe"])
        self.assertEqual(os.listdir(foreign), ["Velmora_1.2.0_aa.exe"])

    def test_two_downloads_at_once_fetch_the_package_once(self):
        self.serve_update()
        self.server.hold = threading.Event()
        h = self.harness()
        h.send(1, "download_and_install_update")
        deadline = time.monotonic() + 60
        while "/pkg" not in self.server.requests and time.monotonic() < deadline:
            time.sleep(0.02)
        h.send(2, "download_and_install_update")
        time.sleep(0.5)  # lets the second call reach the running download
        self.server.hold.set()
        answers = {}
        while len(answers) < 2:  # in either order
            line = h.next_line()
            if "id" in line:
                answers[line["id"]] = line
        self.assertEqual(answers, {1: {"id": 1, "ok": None}, 2: {"id": 2, "ok": None}})
        h.close()
        self.assertEqual(self.server.requests.count("/pkg"), 1)
        self.assertEqual(self.server.requests.count("/latest.json"), 1)


if __name__ == "__main__":
    harness_support.main()
