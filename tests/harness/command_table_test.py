"""The command table as the page sees it, through velmora-harness."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_support  # noqa: E402
from harness_support import Harness  # noqa: E402

CRASHED = "命令执行时发生内部错误，请重试"


class CommandTable(unittest.TestCase):
    def test_names_are_exact(self):
        h = Harness()
        names = ["Get_update_version_info", "GET_UPDATE_VERSION_INFO", "get_update_version_info ",
                 "get_update_version_inf", "no_such_command", "", "harness_emit"]
        for i, name in enumerate(names):
            h.send(i, name)
        answers = {}
        for _ in names:
            line = h.next_line()
            answers[line["id"]] = line
        for i, name in enumerate(names):
            self.assertEqual(answers[i], {"id": i, "err": f"Command {name} not found"})
        rest, code = h.close()
        self.assertEqual((rest, code), ([], 0))

    def test_update_version_info_without_network(self):
        # No proxy and no reachable host: the command must not try the network at all.
        env = dict(os.environ, http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9")
        h = Harness(env=env)
        h.send(1, "get_update_version_info", {"unused": 1})
        answer, before = h.answer(1)
        self.assertEqual(before, [])
        self.assertEqual(list(answer["ok"].items()), [
            ("available", False), ("currentVersion", "1.1.0"), ("latestVersion", "1.1.0"),
            ("releaseNotes", None), ("releaseDate", None)])
        self.assertEqual(h.close()[1], 0)

    def test_a_dozen_blocked_calls_and_one_beside_them(self):
        h = Harness("--test-commands")
        for i in range(12):
            h.send(i, "harness_rendezvous", {"group": "dozen", "count": 13})
        # A quick call still answers while twelve are blocked...
        h.send(100, "get_update_version_info")
        answer, before = h.answer(100)
        self.assertTrue("ok" in answer)
        self.assertEqual(before, [])
        # ...and the thirteenth releases them all. Closing input waits for every answer.
        h.send(12, "harness_rendezvous", {"group": "dozen", "count": 13})
        rest, code = h.close()
        self.assertEqual(code, 0)
        self.assertEqual(sorted(line["id"] for line in rest), list(range(13)))

    def test_malformed_lines_are_reported_and_skipped(self):
        h = Harness()
        h.send(None, None, raw="{not json")
        h.send(None, None, raw="")
        h.send(None, None, raw='{"id": 1}')
        h.send(2, "get_update_version_info")
        first = h.next_line()
        second = h.next_line()
        self.assertIn("harness_error", first)
        self.assertIn("harness_error", second)
        self.assertIn("ok", h.answer(2)[0])
        self.assertEqual(h.close()[1], 0)


class SharedHarness(unittest.TestCase):
    """Tests that share one harness process (each start costs seconds under Wine)."""

    @classmethod
    def setUpClass(cls):
        cls.h = Harness("--test-commands")

    @classmethod
    def tearDownClass(cls):
        rest, code = cls.h.close()
        assert rest == [] and code == 0, (rest, code)

    def test_argument_decoding(self):
        h = self.h
        cases = [
            ({}, {"err": "invalid args `count` for command `harness_args`: "
                         "command harness_args missing required key count"}),
            ({"count": -1}, {"err": "invalid args `count` for command `harness_args`: "
                                    "invalid value: integer `-1`, expected u64"}),
            ({"count": 1.5}, {"err": "invalid args `count` for command `harness_args`: "
                                     "invalid type: floating point `1.5`, expected u64"}),
            ({"count": True}, {"err": "invalid args `count` for command `harness_args`: "
                                      "invalid type: boolean `true`, expected u64"}),
            ({"count": 2, "label": 5}, {"err": "invalid args `label` for command `harness_args`: "
                                               "invalid type: integer `5`, expected a string"}),
            # The first failing argument ends the call.
            ({"count": 2, "flag": "yes", "ratio": "x"},
             {"err": "invalid args `flag` for command `harness_args`: "
                     "invalid type: string \"yes\", expected a boolean"}),
            # Null for an optional argument is its default; snake_case does not stand in for camelCase.
            ({"count": 2, "label": None, "profile_path": "C:\\Users\\old"},
             {"ok": {"count": 2, "label": None, "flag": None, "ratio": None, "profilePath": None}}),
            ({"count": 3, "label": "盘", "flag": False, "ratio": 2, "profilePath": "C:\\Users\\x"},
             {"ok": {"count": 3, "label": "盘", "flag": False, "ratio": 2.0, "profilePath": "C:\\Users\\x"}}),
        ]
        for i, (args, want) in enumerate(cases):
            h.send(100 + i, "harness_args", args)
            answer, before = h.answer(100 + i)
            self.assertEqual(before, [])
            self.assertEqual(answer, {"id": 100 + i, **want}, args)
            if "ok" in want:
                self.assertEqual(list(answer["ok"].keys()), list(want["ok"].keys()))

    def test_slow_calls_overlap_and_both_answer(self):
        # Each call waits on the blocking pool until the other one has arrived: run one after
        # the other they would never answer.
        h = self.h
        h.send(201, "harness_rendezvous", {"group": "pair", "count": 2})
        h.send(202, "harness_rendezvous", {"group": "pair", "count": 2})
        got = sorted([h.next_line(), h.next_line()], key=lambda line: line["id"])
        self.assertEqual([g["id"] for g in got], [201, 202])
        self.assertEqual(sorted(g["ok"]["arrival"] for g in got), [1, 2])

    def test_events_precede_the_answer_in_emit_order(self):
        h = self.h
        h.send(301, "harness_emit", {"event": "scan_progress", "count": 50})
        answer, before = h.answer(301)
        self.assertEqual(answer, {"id": 301, "ok": 50})
        self.assertEqual(before, [{"event": "scan_progress", "payload": {"n": n}} for n in range(50)])

    def test_abnormal_end_rejects_with_fixed_message(self):
        h = self.h
        for i, kind in enumerate(["fatal", "exception", "silent"]):
            h.send(400 + i, "harness_crash", {"kind": kind})
            answer, _ = h.answer(400 + i)
            self.assertEqual(answer, {"id": 400 + i, "err": CRASHED}, kind)
        # Blocking work that ends abnormally is seen by the body as a failed outcome.
        h.send(409, "harness_crash", {"kind": "blocking"})
        self.assertEqual(h.answer(409)[0], {"id": 409, "ok": {"blocking_ok": False}})
        # The harness goes on serving calls.
        h.send(410, "get_update_version_info")
        self.assertIn("ok", h.answer(410)[0])


class ActivationSwitch(unittest.TestCase):
    def test_activate_usn_is_handled_as_the_program_does(self):
        opts = harness_support.options()
        if not opts.program:
            self.skipTest("no --program given")
        # An empty simulated machine: activation finds no drive to fail on, or fails the same way.
        with tempfile.TemporaryDirectory() as machine:
            env = dict(os.environ, VELMORA_SIM_ROOT=machine)
            for args in (["--activate-usn"], ["x", "--activate-usn", "--test-commands"]):
                program = harness_support.run_to_end(opts.program, *args, env=env)
                harness = harness_support.run_to_end(opts.harness, *args, env=env)
                self.assertEqual(harness, program, args)
                self.assertIn(harness[0], (0, 1))
                self.assertEqual(harness[1], b"")


if __name__ == "__main__":
    harness_support.main()
