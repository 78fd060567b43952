"""Links made from outside while the program runs elevated: a Downloads folder made a link into
the system, an in-use file in the user's temp folder whose folder is re-pointed before the
restart, and a file the user made in the Windows temp folder whose name becomes a link before
the restart. Each row starts from a known state (under Wine the shell folders are host links
already); the oracle is the victims' bytes and listing unchanged."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from clean_test import Machine  # noqa: E402
from harness_support import Harness, windows_lane  # noqa: E402

YEAR = 365 * 86400


def tree(path):
    """Every file below a host folder with its bytes, and the folders."""
    out = {}
    for base, dirs, files in os.walk(path):
        for d in dirs:
            out[os.path.relpath(os.path.join(base, d), path) + "/"] = None
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                out[os.path.relpath(os.path.join(base, name), path)] = f.read()
    return out


class LinksThroughHarness(unittest.TestCase):
    def setUp(self):
        self.machine = Machine()
        self.env = self.machine.env

    def tearDown(self):
        if windows_lane():
            env = dict(os.environ, WINEPREFIX=os.path.join(self.machine.dir, "prefix"))
            for flag in ("-k", "-w"):
                subprocess.run(["wineserver", flag], env=env, check=False, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=120)
        self.machine.close()

    def calls(self, calls):
        h = Harness("--test-commands", env=self.env)
        answers = []
        for i, (cmd, args) in enumerate(calls):
            h.send(i, cmd, args)
            answers.append(h.answer(i))
        self.assertEqual(h.close()[1], 0)
        return answers

    def places(self):
        (scan, _), = self.calls([("start_scan", {"config": {"category_filter": ["downloads"]}})])
        items = scan["ok"]["categories"][0]["items"]
        p = {i["rule_id"]: i["path"] for i in items if i["rule_id"] != "windows-upgrade-temp"}
        # The profile is the user's folder in the users folder, wherever the temp folder lies in it.
        temp = p["user-temp"]
        at = temp.lower().index("\\users\\") + len("\\users\\")
        profile = temp[:at] + temp[at:].split("\\")[0]
        system32 = p["system-event-logs"][: -len("\\winevt\\Logs")]
        return p, profile, system32

    def make_link(self, link, target):
        host = self.machine.host(link)
        if os.path.islink(host) or os.path.isfile(host):
            os.remove(host)
        elif os.path.isdir(host):
            shutil.rmtree(host)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        os.symlink(self.machine.host(target), host)

    def test_downloads_linked_into_the_system_offers_and_deletes_nothing(self):
        p, profile, system32 = self.places()
        m = self.machine
        m.put(system32 + "\\velmora-k32.dll", 50, age=YEAR)
        m.put(system32 + "\\drivers\\etc\\velmora-hosts", 20, age=YEAR)
        victims = tree(m.host(system32 + "\\drivers"))
        victim_dll = open(m.host(system32 + "\\velmora-k32.dll"), "rb").read()
        downloads = profile + "\\Downloads"
        self.make_link(downloads, system32)

        (scan, _), (clean, _) = self.calls([
            ("start_scan", {"config": {"category_filter": ["downloads"]}}),
            ("execute_clean", {"targets": [[downloads + "\\velmora-k32.dll", 50, "downloads", "download-file"],
                                           [downloads + "\\drivers\\etc\\velmora-hosts", 20, "downloads",
                                            "download-file"]]}),
        ])
        offered = [i["path"] for c in scan["ok"]["categories"] for i in c["items"]
                   if i["path"].lower().startswith(downloads.lower() + "\\")]
        self.assertEqual(offered, [])
        report = clean["ok"]
        self.assertEqual(report["freed_bytes"], 0)
        self.assertEqual([e["skip_reason"] for e in report["skipped"]], ["system_protected"] * 2)
        self.assertEqual(tree(m.host(system32 + "\\drivers")), victims)
        self.assertEqual(open(m.host(system32 + "\\velmora-k32.dll"), "rb").read(), victim_dll)

    def test_an_in_use_file_in_the_users_temp_is_never_registered_for_the_restart(self):
        p, profile, system32 = self.places()
        m = self.machine
        temp = p["user-temp"]
        m.put(system32 + "\\drivers\\etc\\velmora-hosts", 20)
        victims = tree(m.host(system32 + "\\drivers\\etc"))
        in_use = temp + "\\d\\velmora-hosts"
        m.put(in_use, 10, age=2 * 86400)
        clean = self.clean_holding(in_use, [temp, 10, "system_cleanup", "user-temp"])
        self.assertEqual(clean["ok"]["skipped"][0]["skip_reason"], "file_in_use")

        # The folder re-pointed at the system before the restart: nothing there is touched.
        self.make_link(temp + "\\d", system32 + "\\drivers\\etc")
        self.restart()
        self.assertEqual(tree(m.host(system32 + "\\drivers\\etc")), victims)

    def test_a_file_the_user_made_in_the_windows_temp_is_never_registered_for_the_restart(self):
        p, profile, system32 = self.places()
        m = self.machine
        m.put(system32 + "\\drivers\\etc\\velmora-hosts", 20)
        victims = tree(m.host(system32 + "\\drivers\\etc"))
        made = p["windows-temp"] + "\\velmora-made.tmp"
        m.put(made, 10)
        # Under Wine every file belongs to the prefix's user, as this one would on Windows.
        self.clean_holding(made, [p["windows-temp"], 10, "system_cleanup", "windows-temp"],
                           owners={made: "S-1-5-21-1-2-3-1001"})

        # The name replaced with a link to a system file before the restart: nothing is touched.
        self.make_link(made, system32 + "\\drivers\\etc\\velmora-hosts")
        self.restart()
        self.assertEqual(tree(m.host(system32 + "\\drivers\\etc")), victims)

    def clean_holding(self, held, target, owners=None):
        """Cleans the target while `held` is in use (stand-in: with the given owners); checks
        that nothing was registered for the restart and the file stays, and returns the clean's
        answer."""
        calls = [("harness_pending_restart_deletes", {})]
        if windows_lane():
            calls.append(("harness_hold_file", {"path": held}))
        else:
            with open(os.path.join(self.machine.root, "machine.json"), "w") as f:
                json.dump({"elevation": "elevated", "in_use": [held], "folder_owners": owners or {}}, f)
        calls += [("execute_clean", {"targets": [target]}), ("harness_pending_restart_deletes", {})]
        answers = self.calls(calls)
        before, clean, after = answers[0][0], answers[-2][0], answers[-1][0]
        self.assertEqual(after["ok"], before["ok"])
        self.assertTrue(os.path.exists(self.machine.host(held)))
        return clean

    def restart(self):
        """Under Wine a restart of the test's own prefix, which carries out what is registered."""
        if not windows_lane():
            return
        env = dict(os.environ, WINEPREFIX=os.path.join(self.machine.dir, "prefix"),
                   HOME=os.path.join(self.machine.dir, "home"), WINEDEBUG="-all", WINEARCH="win64")
        env.pop("DISPLAY", None)
        subprocess.run(["wineboot", "-r"], env=env, check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=300)


if __name__ == "__main__":
    harness_support.main()
