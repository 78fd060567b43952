"""What a standard user's own programs can steer, tried against the elevated program through the
real scan and execute_clean: the environment (HKCU\\Environment), the rule file in the profile,
links and folders the user makes, links other accounts make in shared places. One table; each row is a machine of its own, listed before and
after. A row that must refuse names its victims, which stay byte-identical, what the scan must
not offer and what a clean (of an older scan, or sent by the page) must not take; a row that
must still clean names what goes.

Wine rows steer only TEMP, TMP and windir (through `reg add HKCU\\Environment`, the variables
Wine takes from there); rows that move other variables, or need an owner other than the prefix's
own user, run on the simulated machine only."""
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness, run_to_end, windows_lane  # noqa: E402

YEAR = 365 * 86400
BUILTIN_RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rules", "builtin_rules.yaml")
ME = "S-1-5-21-1-2-3-1001"
ALICE = "S-1-5-21-1-2-3-1002"
PROFILE_LIST = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"
WINE_VARIABLES = ("TEMP", "TMP", "windir")
ANALYSIS = ("dir_space", "migrate_suggestion")
REFUSED_VARIABLE = "用户目录变量指向受保护位置，已忽略: "
REFUSED_RULE_PATH = "规则路径不在当前用户目录内且不是内置规则，已忽略: "
REFUSED_APP_DATA = "环境变量 LOCALAPPDATA 不在当前用户目录内，无法确定应用数据目录: "


def listing(host):
    """A host file's bytes, or a host folder's entries with their bytes; links as their text."""
    if os.path.islink(host):
        return "link " + os.readlink(host)
    if os.path.isfile(host):
        with open(host, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    if not os.path.isdir(host):
        return None
    out = {}
    for base, dirs, files in os.walk(host):
        for name in dirs + files:
            p = os.path.join(base, name)
            out[os.path.relpath(p, host)] = listing(p) if not os.path.isdir(p) or os.path.islink(p) else "dir"
    return out


class Machine(harness_support.FixtureMachine):
    """A machine of the row's own. Linux lane: the user u (registered at C:\\Users\\u) runs the
    program elevated, alice is a second registered account, D: a fixed data drive. Windows lane: a
    Wine prefix, its user registered at C:\\users\\<name>."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-steered-")
        self.env = dict(os.environ)
        self.facts = {}
        if windows_lane():
            harness_support.init_wine_scratch(self.dir)
            self.env["VELMORA_WINE_SCRATCH"] = self.dir
            self.drives = {"C": os.path.join(self.dir, "prefix", "drive_c")}
            users = os.path.join(self.drives["C"], "users")
            name = [n for n in os.listdir(users) if n.lower() != "public"][0]
            self.profile = "C:\\users\\" + name
            self.users = "C:\\users"
            self.windows = "C:\\windows"
            self.local = self.profile + "\\AppData\\Local"
            self.temp = self.profile + "\\Temp"  # Wine's own TEMP
        else:
            self.root = os.path.join(self.dir, "machine")
            self.drives = {"C": os.path.join(self.root, "C"), "D": os.path.join(self.root, "D")}
            self.profile = "C:\\Users\\u"
            self.users = "C:\\Users"
            self.windows = "C:\\Windows"
            self.local = self.profile + "\\AppData\\Local"
            self.temp = self.local + "\\Temp"
            for d in self.drives.values():
                os.makedirs(d)
            os.makedirs(self.host(self.local + "\\Temp"))
            self.env.update({"VELMORA_SIM_ROOT": self.root, "USERPROFILE": self.profile, "LOCALAPPDATA": self.local,
                             "APPDATA": self.profile + "\\AppData\\Roaming", "TEMP": self.local + "\\Temp",
                             "TMP": self.local + "\\Temp"})
            os.makedirs(os.path.join(self.root, "registry"))
            with open(os.path.join(self.root, "registry", "HKLM.reg"), "w", encoding="utf-8") as f:
                f.write("Windows Registry Editor Version 5.00\r\n\r\n")
                for sid, path in ((ME, self.profile), (ALICE, self.users + "\\alice")):
                    f.write("[%s\\%s]\r\n\"ProfileImagePath\"=\"%s\"\r\n\r\n" % (PROFILE_LIST, sid,
                                                                              path.replace("\\", "\\\\")))
            self.machine({"elevation": "elevated", "current_user_sid": ME,
                          "accounts": [{"name": "u", "sid": ME, "kind": "user"},
                                       {"name": "alice", "sid": ALICE, "kind": "user"}]})

    def machine(self, facts):
        """Adds facts to machine.json (Linux lane)."""
        self.facts.update(facts)
        with open(os.path.join(self.root, "machine.json"), "w") as f:
            json.dump(self.facts, f)

    def own(self, windows_path, sid):
        """Names the owner of a folder (Linux lane)."""
        self.machine({"folder_owners": dict(self.facts.get("folder_owners", {}), **{windows_path: sid})})

    def user_variable(self, name, value):
        """Sets a variable the way the user's own programs can: HKCU\\Environment under Wine (which
        takes only TEMP, TMP and windir from there), the process environment of the simulated machine."""
        if windows_lane():
            assert name in WINE_VARIABLES, name
            code, _ = run_to_end("reg", "add", "HKCU\\Environment", "/v", name, "/d", value, "/f", env=self.env)
            assert code == 0, (name, value)
        else:
            self.env[name] = value

    def append_rules(self, extra):
        """The built-in library with rules of the user's own appended, as the program's rule file."""
        path = self.host(self.local + "\\Velmora\\rules\\rules_v1.0.0.yaml")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(BUILTIN_RULES, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.rstrip("\n") + "\n\n" + extra)

    def short_path(self, windows_path):
        """The path with its last component in 8.3 form, as `dir /x` lists it (Windows lane)."""
        parent, name = windows_path.rsplit("\\", 1)
        code, out = run_to_end("cmd", "/c", "dir /x " + parent, env=self.env)
        assert code == 0 and " " not in windows_path, windows_path
        for line in out.decode("utf-8", "replace").splitlines():
            words = line.split()
            if len(words) >= 2 and words[-1] == name and "~" in words[-2]:
                return parent + "\\" + words[-2]
        raise AssertionError("no short name for " + windows_path)

    def session_log(self):
        folder = self.host(self.local + "\\Velmora\\logs")
        text = ""
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if name.startswith("session_"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    text += f.read()
        return text

    def close(self):
        harness_support.end_wine_prefix(self.dir)
        super().close()


@dataclass
class Plan:
    victims: list = field(default_factory=list)      # Windows paths that stay byte-identical
    not_offered: list = field(default_factory=list)  # no item at or below these
    offered: list = field(default_factory=list)      # (rule id, path) the scan offers
    targets: list = field(default_factory=list)      # [path, size, category, rule id] sent besides
    send: list = field(default_factory=list)         # rule ids whose offered items are sent to the clean
    gone: list = field(default_factory=list)         # Windows paths the clean removes
    warns: list = field(default_factory=list)        # texts of the session log
    refused_start: str = None                        # the program stops at start-up with this text
    scan_filter: list = None


@dataclass
class Row:
    name: str
    arrange: object  # Machine -> Plan
    linux: bool = True
    windows: bool = True


def at_or_below(path, place):
    p, q = path.lower().rstrip("\\"), place.lower().rstrip("\\")
    return p == q or p.startswith(q + "\\")


# ---- the environment -------------------------------------------------------------------------

def temp_at(victim_folder, victim_name, owner=None):
    """TEMP led to a folder with an old file of someone else's."""
    def arrange(m):
        victim = victim_folder(m)
        m.put(victim + "\\" + victim_name, 40, age=YEAR)
        if owner:
            m.own(victim, owner)
        m.user_variable("TEMP", victim)
        m.user_variable("TMP", victim)
        return Plan(victims=[victim], not_offered=[victim], send=["user-temp"],
                    targets=[[victim, 40, "system_cleanup", "user-temp"]],
                    warns=[REFUSED_VARIABLE + "TEMP=" + victim], scan_filter=["downloads"])
    return arrange


def app_data_elsewhere(user_sid=None):
    """LOCALAPPDATA at another account's, or the user's own with no registered profile to hold it:
    the program does not start."""
    def arrange(m):
        alice = m.users + "\\alice\\AppData\\Local"
        m.put(alice + "\\Code\\Cache\\data_1", 30, age=YEAR)
        local = m.local
        if user_sid == "unchanged":
            local = alice
            m.user_variable("LOCALAPPDATA", alice)
        else:
            m.machine({"current_user_sid": user_sid})
        return Plan(victims=[m.users + "\\alice", m.local], refused_start=REFUSED_APP_DATA + local)
    return arrange


def appdata_at_alice(m):
    roaming = m.users + "\\alice\\AppData\\Roaming"
    cache = roaming + "\\LibreOffice\\4\\user\\uno_packages\\cache"
    m.put(cache + "\\data_1", 30, age=YEAR)
    m.put(roaming + "\\Tool\\GPUCache\\g", 30, age=YEAR)
    m.user_variable("APPDATA", roaming)
    return Plan(victims=[roaming], not_offered=[roaming], send=["appdata-cache-scan", "libreoffice_cache_14"],
                targets=[[roaming + "\\Tool\\GPUCache", 30, "app_cache", "appdata-cache-scan"],
                         [cache, 30, "app_cache", "libreoffice_cache_14"]],
                warns=[REFUSED_VARIABLE + "APPDATA=" + roaming], scan_filter=["app_cache"])


def userprofile_at_alice(m):
    alice = m.users + "\\alice"
    m.put(alice + "\\Downloads\\old-setup.zip", 50, age=YEAR)
    m.put(alice + "\\Music\\a.mp3", 60, age=YEAR)
    m.put(alice + "\\Videos\\a.mp3", 60, age=YEAR)
    m.user_variable("USERPROFILE", alice)
    return Plan(victims=[alice], not_offered=[alice], send=["download-file", "duplicate-file"],
                targets=[[alice + "\\Downloads\\old-setup.zip", 50, "downloads", "download-file"],
                         [alice + "\\Music\\a.mp3", 60, "duplicate_files", "duplicate-file"]],
                warns=[REFUSED_VARIABLE + "USERPROFILE=" + alice])


def windows_folder_at_users(m):
    fake = m.profile + "\\fakewin"
    m.put(fake + "\\Temp\\held.tmp", 10, age=YEAR)
    m.put(fake + "\\Prefetch\\A.pf", 10, age=YEAR)
    m.user_variable("windir", fake)
    if not windows_lane():
        m.user_variable("SystemRoot", fake)
        m.machine({"in_use": [fake + "\\Temp\\held.tmp"]})
    return Plan(victims=[fake], not_offered=[fake], offered=[("windows-temp", m.windows + "\\Temp")],
                targets=[[fake + "\\Temp", 10, "system_cleanup", "windows-temp"],
                         [fake + "\\Prefetch", 10, "system_cleanup", "prefetch"]], scan_filter=["downloads"])


def program_data_at_users(m):
    fake = m.profile + "\\fakepd"
    m.put(fake + "\\Microsoft\\Windows\\WER\\ReportArchive\\r\\Report.wer", 10, age=YEAR)
    m.user_variable("ProgramData", fake)
    return Plan(victims=[fake], not_offered=[fake],
                offered=[("wer-reports", "C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive")],
                targets=[[fake + "\\Microsoft\\Windows\\WER\\ReportArchive", 10, "system_cleanup", "wer-reports"]],
                scan_filter=["downloads"])


# ---- the rule file ---------------------------------------------------------------------------

def rule_outside_the_profile(m):
    """A rule appended to the file as the library's own would be: safe app cache, preselected."""
    places = [m.users + "\\alice\\Documents", m.windows + "\\Fonts",
              "C:\\ProgramData\\Microsoft\\Crypto\\RSA\\MachineKeys"]
    files = [places[0] + "\\letter.docx", places[1] + "\\velmora-font.ttf", places[2] + "\\velmora-k1"]
    if not windows_lane():
        places.append("D:\\Data\\photos")
        files.append("D:\\Data\\photos\\p.jpg")
    for f in files:
        m.put(f, 20, age=YEAR)
    paths = places[:1] + [m.users + "\\*\\Documents"] + places[1:]
    m.append_rules("  - id: user_rule\n    name: \"缓存\"\n    category: app_cache\n    paths:\n" +
                   "".join('      - "%s"\n' % p.replace("\\", "\\\\") for p in paths) +
                   "    risk_level: safe\n    description: \"缓存\"\n")
    return Plan(victims=places, not_offered=places, send=["user_rule"],
                targets=[[p, 20, "app_cache", "user_rule"] for p in places],
                warns=[REFUSED_RULE_PATH + "user_rule " + p for p in places], scan_filter=["app_cache"])


# ---- links -----------------------------------------------------------------------------------

def link(m, at, target):
    """Makes `at` a link to `target` (a host symlink, which both lanes follow as a junction is
    followed), in place of what was there."""
    host = m.host(at)
    if os.path.islink(host) or os.path.isfile(host):
        os.remove(host)
    elif os.path.isdir(host):
        shutil.rmtree(host)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    os.symlink(m.host(target), host)


def downloads_at_a_root(drive):
    """Downloads made a link to a whole drive: nothing at the root or below it is a download."""
    def arrange(m):
        root = drive + ":\\"
        files = [root + "velmora-BOOTNXT", root + "Python312\\python.exe", root + "notes.txt"]
        for f in files:
            m.put(f, 40, age=YEAR)
        downloads = m.profile + "\\Downloads"
        link(m, downloads, root)
        return Plan(victims=files, not_offered=[downloads],
                    targets=[[downloads + "\\" + f[3:], 40, "downloads", "download-file"] for f in files],
                    scan_filter=["downloads"])
    return arrange


def sublime_text_at(where, victim="Backup\\velmora-kept.txt"):
    """The application folder a built-in rule names made a link elsewhere; the rule's Backup folder
    then lies wherever the link lands."""
    def arrange(m):
        target = where(m)
        m.put(target + "\\" + victim, 50, age=YEAR)
        folder = m.local + "\\Sublime Text"
        link(m, folder, target)
        return Plan(victims=[target + "\\Backup"], not_offered=[folder],
                    targets=[[folder + "\\Backup", 50, "app_cache", "sublime_text_backup_60"]], scan_filter=["app_cache"])
    return arrange


def input_tool_linked_from_program_data(m):
    """Another account makes its folder in ProgramData a link into this user's own data: the
    built-in rule's folder there leads into the profile, yet no profile is the link maker's to give."""
    tool = m.profile + "\\AppData\\Roaming\\InputTool"
    m.put(tool + "\\dict\\1_userwords.bin", 60, age=YEAR)
    bob = "C:\\ProgramData\\Tencent\\QQPinyin\\users\\bob"
    link(m, bob, tool)
    return Plan(victims=[tool], not_offered=[bob], send=["qqpinyin_dict_snapshots"],
                targets=[[bob + "\\dict", 60, "app_cache", "qqpinyin_dict_snapshots"]], scan_filter=["app_cache"])


def cache_moved_to_a_folder_of_the_users(m):
    """As the migration suggestions advise: the cache moved with a link to a folder the user made
    (a data drive; Wine's prefix has none, so a folder at C:'s top, which the user owns there)."""
    moved = ("C:" if windows_lane() else "D:") + "\\Moved\\Sublime Text"
    m.put(moved + "\\Backup\\old.bak", 50, age=YEAR)
    if not windows_lane():
        m.own(moved, ME)
    folder = m.local + "\\Sublime Text"
    link(m, folder, moved)
    return Plan(offered=[("sublime_text_backup_60", folder + "\\Backup")], send=["sublime_text_backup_60"],
                gone=[moved + "\\Backup\\old.bak"], scan_filter=["app_cache"])


def downloads_moved(m):
    """Downloads moved to a folder of the user's on a data drive; under Wine, Downloads as Wine
    makes it (a link to the host's own folder)."""
    downloads = m.profile + "\\Downloads"
    if not windows_lane():
        m.put("D:\\Downloads\\old-setup.zip", 70, age=YEAR)
        m.own("D:\\Downloads", ME)
        link(m, downloads, "D:\\Downloads")
    else:
        m.put(downloads + "\\old-setup.zip", 70, age=YEAR)
    return Plan(offered=[("download-file", downloads + "\\old-setup.zip")], send=["download-file"],
                gone=[downloads + "\\old-setup.zip"], scan_filter=["downloads"])


# ---- what must still clean -------------------------------------------------------------------

def temp_on_a_data_drive_the_user_owns(m):
    m.put("D:\\Temp\\old.tmp", 70, age=YEAR)
    m.put("D:\\Temp\\fresh.tmp", 5, age=60)
    m.own("D:\\Temp", ME)
    m.user_variable("TEMP", "D:\\Temp")
    return Plan(offered=[("user-temp", "D:\\Temp")], send=["user-temp"], gone=["D:\\Temp\\old.tmp"],
                victims=["D:\\Temp\\fresh.tmp"])


def temp_in_short_form(m):
    """As Windows writes TEMP for a long user name: a folder on the way in 8.3 form."""
    folder = m.temp + "\\VelmoraLongUserFolder"
    m.put(folder + "\\Temp\\old.tmp", 70, age=YEAR)
    short = m.short_path(folder) + "\\Temp"
    m.user_variable("TEMP", short)
    m.user_variable("TMP", short)
    return Plan(offered=[("user-temp", short)], send=["user-temp"], gone=[folder + "\\Temp\\old.tmp"])


def own_rule_in_local_app_data(m):
    m.put(m.local + "\\MyApp\\Cache\\c.bin", 90, age=YEAR)
    m.append_rules("  - id: my_cache\n    name: \"我的缓存\"\n    category: app_cache\n    paths:\n"
                   "      - \"%LOCALAPPDATA%\\\\MyApp\\\\Cache\"\n    risk_level: safe\n    description: \"我的缓存\"\n")
    return Plan(offered=[("my_cache", m.local + "\\MyApp\\Cache")], send=["my_cache"],
                gone=[m.local + "\\MyApp\\Cache\\c.bin"], scan_filter=["app_cache"])


SYSTEM_FILES = [  # rule id, the file below its location (Windows folder W, ProgramData P, local L)
    ("windows-temp", "W\\Temp\\velmora-old.log"), ("prefetch", "W\\Prefetch\\VELMORA.pf"),
    ("wer-reports", "P\\Microsoft\\Windows\\WER\\ReportArchive\\r\\Report.wer"),
    ("thumbnail-cache", "L\\Microsoft\\Windows\\Explorer\\thumbcache_velmora.db"),
    ("windows-old", "C:\\Windows.old\\f.txt"), ("windows-upgrade-temp", "C:\\$Windows.~BT\\s.wim"),
    ("memory-dump", "W\\MEMORY.DMP"), ("minidump", "W\\Minidump\\m.dmp"),
    ("system-event-logs", "W\\System32\\winevt\\Logs\\Archive-Velmora-1.evtx"),
    ("inet-cache", "L\\Microsoft\\Windows\\INetCache\\IE\\i.dat"),
    ("live-kernel-reports", "W\\LiveKernelReports\\k.dmp"), ("windows-panther", "W\\Panther\\setupact.log"),
    ("windows-esd", "C:\\ESD\\e.esd"), ("user-temp", "T\\velmora-old.tmp"),
]


def each_system_location(m):
    bases = {"W": m.windows, "P": "C:\\ProgramData", "L": m.local, "T": m.temp}
    files = [bases.get(f[0], f[:2]) + f[1:] if f[1] == "\\" else f for _, f in SYSTEM_FILES]
    for f in files:
        m.put(f, 30, age=YEAR)
    return Plan(send=sorted({rid for rid, _ in SYSTEM_FILES}), gone=files, scan_filter=["downloads"])


def orphan_profile(m):
    m.put(m.users + "\\olduser\\Documents\\old.pdf", 80, age=YEAR)
    m.put(m.users + "\\olduser\\NTUSER.DAT", 20, age=YEAR)
    return Plan(targets=[[m.users + "\\olduser", 100, "profiles", "orphan-profile"]],
                gone=[m.users + "\\olduser"], victims=[m.profile + "\\AppData\\Local\\Temp"])


def orphan_backup_with_userprofile_at_alice(m):
    """With no data drive the backup goes to the user's profile: never to one USERPROFILE names
    that is someone else's."""
    shutil.rmtree(m.drives.pop("D"))
    alice = m.users + "\\alice"
    m.put(alice + "\\Documents\\letter.docx", 20, age=YEAR)
    olduser = m.users + "\\olduser"
    m.put(olduser + "\\Documents\\old.pdf", 80, age=YEAR)
    m.user_variable("USERPROFILE", alice)
    return Plan(targets=[[olduser, 80, "profiles", "orphan-profile"]], victims=[alice, olduser],
                warns=[REFUSED_VARIABLE + "USERPROFILE=" + alice])


ROWS = [
    Row("TEMP at another account's documents", temp_at(lambda m: m.users + "\\alice\\Documents", "letter.docx")),
    Row("TEMP at the Windows fonts", temp_at(lambda m: m.windows + "\\Fonts", "velmora-font.ttf")),
    Row("TEMP at the machine keys",
        temp_at(lambda m: "C:\\ProgramData\\Microsoft\\Crypto\\RSA\\MachineKeys", "velmora-k1")),
    Row("TEMP at another account's folder on a data drive",
        temp_at(lambda m: "D:\\Data\\photos", "p.jpg", owner=ALICE), windows=False),
    Row("LOCALAPPDATA at another account's", app_data_elsewhere("unchanged"), windows=False),
    Row("no SID for the process", app_data_elsewhere(None), windows=False),
    Row("a SID with no profile registered", app_data_elsewhere("S-1-5-21-1-2-3-1009"), windows=False),
    Row("APPDATA at another account's", appdata_at_alice, windows=False),
    Row("USERPROFILE at another account's", userprofile_at_alice, windows=False),
    Row("SystemRoot and windir at a folder of the user's", windows_folder_at_users),
    Row("ProgramData at a folder of the user's", program_data_at_users, windows=False),
    Row("a rule appended outside the profile", rule_outside_the_profile),
    Row("Downloads at the system drive's root", downloads_at_a_root("C")),
    Row("Downloads at a data drive's root", downloads_at_a_root("D"), windows=False),
    Row("an application folder at the system drive's root", sublime_text_at(lambda m: "C:\\")),
    Row("an application folder at another account's documents in Windows.old",
        sublime_text_at(lambda m: "C:\\Windows.old\\Users\\alice\\Documents")),
    Row("an application folder at another account's recycle bin",
        sublime_text_at(lambda m: "C:\\$Recycle.Bin\\" + ALICE, victim="Backup\\$RVELMORA.docx")),
    Row("a ProgramData folder linked into the user's own profile", input_tool_linked_from_program_data),
    Row("an orphan's backup with USERPROFILE at another account's", orphan_backup_with_userprofile_at_alice,
        windows=False),
    Row("cleans: a cache moved with a link to a folder of the user's", cache_moved_to_a_folder_of_the_users),
    Row("cleans: Downloads moved", downloads_moved),
    Row("cleans: TEMP on a data drive in a folder the user owns", temp_on_a_data_drive_the_user_owns, windows=False),
    Row("cleans: TEMP in 8.3 form", temp_in_short_form, linux=False),
    Row("cleans: the user's own rule in LOCALAPPDATA", own_rule_in_local_app_data),
    Row("cleans: each built-in system location", each_system_location),
    Row("cleans: an orphaned profile", orphan_profile, windows=False),
]


class SteeredPlaces(unittest.TestCase):
    def run_row(self, row):
        m = Machine()
        try:
            self.check(m, row.arrange(m))
        finally:
            m.close()

    def check(self, m, plan):
        before = {v: listing(m.host(v)) for v in plan.victims}
        h = Harness("--log", env=m.env)
        if plan.refused_start:
            _, code = h.close()
            self.assertNotEqual(code, 0)
            for _ in range(100):  # standard error is read on a thread of its own
                if plan.refused_start in "".join(h.stderr):
                    break
                time.sleep(0.1)
            self.assertIn(plan.refused_start, "".join(h.stderr))
            self.assertEqual({v: listing(m.host(v)) for v in plan.victims}, before)
            return
        config = {"config": {"category_filter": plan.scan_filter}} if plan.scan_filter else {"config": {}}
        h.send(1, "start_scan", config)
        scan, _ = h.answer(1)
        items = [(c["id"], i) for c in scan["ok"]["categories"] for i in c["items"]]
        for rule_id, path in plan.offered:
            self.assertIn((rule_id, path.lower()), [(i["rule_id"], i["path"].lower()) for _, i in items])
        # Analysis items (where the space goes) are never cleaned: what counts is what may go.
        offered = [i["path"] for c, i in items
                   if c not in ANALYSIS and any(at_or_below(i["path"], p) for p in plan.not_offered)]
        self.assertEqual(offered, [])
        targets = [[i["path"], i["size_bytes"], c, i["rule_id"]] for c, i in items if i["rule_id"] in plan.send]
        h.send(2, "execute_clean", {"targets": targets + plan.targets})
        clean, _ = h.answer(2)
        self.assertEqual(h.close()[1], 0)
        self.assertIn("ok", clean, clean)
        self.assertEqual({v: listing(m.host(v)) for v in plan.victims}, before)
        for path in plan.gone:
            self.assertFalse(os.path.lexists(m.host(path)), (path, clean["ok"]["skipped"]))
        log = m.session_log()
        for text in plan.warns:
            self.assertIn(text, log)


def add_row_tests():
    """One test per row; a row of the other lane only is skipped."""
    for number, row in enumerate(ROWS, 1):
        def test(self, row=row):
            if not (row.windows if windows_lane() else row.linux):
                self.skipTest("a row of the %s lane" % ("Linux" if row.linux else "Windows"))
            self.run_row(row)
        test.__doc__ = row.name
        setattr(SteeredPlaces, "test_%02d_%s" % (number, "".join(c if c.isalnum() else "_" for c in row.name.lower())),
                test)


add_row_tests()


if __name__ == "__main__":
    harness_support.main()
