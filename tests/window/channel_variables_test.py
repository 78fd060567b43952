"""The real program under Xvfb, started with the variables by which the web view library or the
toolkit would open a channel into the (elevated) process: the remote inspector over TCP or HTTP,
code loaded from a folder into the page's process, and GTK's own inspector. Each run shows its
page as usual and leaves no listening socket in the program's processes, no trace of the planted
code and no inspector window.

    channel_variables_test.py --program build/linux/velmora --bundle <fixture bundle folder>
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from program_session import Program, wait_for  # noqa: E402

options = None
LISTEN = "0A"  # TCP_LISTEN in /proc/net/tcp
PLANTED = "planted code loaded"  # what the planted library (planted_bundle.cpp) writes when loaded


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_tree(pid):
    """The process and every process below it (the web view's own processes among them)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def listening_sockets(pids):
    """The TCP sockets in the listening state that one of the processes holds, as "address:port"
    texts of /proc/net (hexadecimal)."""
    inodes = set()
    for pid in pids:
        fd_dir = f"/proc/{pid}/fd"
        try:
            fds = os.listdir(fd_dir)
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[3] == LISTEN and cols[9] in inodes:
                    found.append(cols[1])
    return found


def viewable_windows(pid):
    """The viewable windows of the process (the program's own window, and any other it opened)."""
    try:
        out = xsession.run("xdotool", "search", "--onlyvisible", "--pid", str(pid))
    except subprocess.CalledProcessError:
        return []
    return [w for w in out.split() if xsession.viewable(w)]


def on_screen(win):
    try:
        return xsession.on_screen(xsession.window_geometry(win))
    except subprocess.CalledProcessError:  # gone since the search
        return False


class ChannelVariables(unittest.TestCase):
    def test_the_check_sees_a_listening_socket(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen()
            self.assertEqual(len(listening_sockets([os.getpid()])), 1)

    def test_no_variable_opens_a_channel(self):
        cases = [
            {"WEBKIT_INSPECTOR_SERVER": "127.0.0.1:%d" % free_port()},
            {"WEBKIT_INSPECTOR_SERVER": "0.0.0.0:%d" % free_port()},
            {"WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:%d" % free_port()},
            {"WEBKIT_INSPECTOR_HTTP_SERVER": "0.0.0.0:%d" % free_port(),
             "WEBKIT_INSPECTOR_SERVER": "127.0.0.1:%d" % free_port()},
            {"WEBKIT_INJECTED_BUNDLE_PATH": options.bundle},
            {"GTK_DEBUG": "interactive"},
        ]
        for env in cases:
            with self.subTest(env=env):
                machine = tempfile.mkdtemp(prefix="velmora-channel-machine.")
                os.makedirs(os.path.join(machine, "C", "Users", "t", "AppData", "Local"))
                program = Program(options.program, machine, tempfile.mkdtemp(prefix="velmora-channel."), **env)
                passed = False
                try:
                    # The page has called the core and shown the window: the web view is running.
                    wait_for("the page's first command", lambda: "[get_disk_info]" in program.session_log(),
                             program.output)
                    pid = program.proc.pid
                    wait_for("the window on screen", lambda: program.alive() and any(
                        on_screen(w) for w in viewable_windows(pid)), program.output)
                    self.assertEqual(listening_sockets(process_tree(pid)), [])
                    for name, value in env.items():
                        if name.startswith("WEBKIT_INSPECTOR"):
                            port = int(value.rsplit(":", 1)[1])
                            with self.assertRaises(ConnectionRefusedError):
                                socket.create_connection(("127.0.0.1", port), timeout=5).close()
                    with open(program.err_path, encoding="utf-8", errors="replace") as f:
                        self.assertNotIn(PLANTED, f.read())
                    self.assertEqual(len(viewable_windows(pid)), 1, "a second window (an inspector) is open")
                    passed = True
                finally:
                    program.finish(passed)
                    shutil.rmtree(machine, ignore_errors=True)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bundle", required=True)
    options, rest = parser.parse_known_args()
    xsession.run_tests_on_virtual_screen(rest)


if __name__ == "__main__":
    main()
