"""Chinese text in the real window under Xvfb is drawn with real glyphs.

A missing glyph may be drawn as an empty box or as a box with the code point in hex, so comparing
texts proves nothing: the program is run twice on the same small machine, once as it is and once
under a fontconfig set-up that hides every font covering Chinese, and the start button with its
label "开始扫描" must look different between the two. Before that, fontconfig must know at least
one font for Chinese at all (Debian package fonts-noto-cjk).

Re-runs itself under xvfb-run; exits with 77 (skipped) when xvfb-run is not installed.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from program_session import Program  # noqa: E402

WHITE = (0xFF, 0xFF, 0xFF)
BUTTON_WIDTH = 360  # the home view's action column

HIDE_CHINESE_FONTS = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <selectfont>
    <rejectfont>
      <pattern><patelt name="lang"><string>zh-cn</string></patelt></pattern>
    </rejectfont>
  </selectfont>
</fontconfig>
"""

options = None


def chinese_fonts(env=None):
    out = subprocess.run(["fc-list", ":lang=zh-cn", "family"], check=True, capture_output=True,
                         text=True, env=env).stdout
    return [line for line in out.splitlines() if line.strip()]


def make_machine(root):
    os.makedirs(os.path.join(root, "C", "Users", "t", "AppData", "Local"))
    with open(os.path.join(root, "machine.json"), "w", encoding="utf-8") as f:
        json.dump({"elevation": "elevated",
                   "drives": [{"letter": "C", "type": "fixed", "label": "系统", "fs": "NTFS",
                               "capacity": 64 * 1024 ** 3}]}, f)


def start_button_pixels(scratch, name, **env):
    """The pixels of the start button, window-relative, from one run of the program."""
    run_dir = os.path.join(scratch, name)
    machine = os.path.join(run_dir, "machine")
    make_machine(machine)
    program = Program(options.program, machine, run_dir, **env)
    try:
        x, y, w, h = program.window()
        _, top, bottom = program.start_button((x, y, w, h))
        left = x + (w - BUTTON_WIDTH) // 2
        shot = program.shot("button.png")
        found = xsession.pixels(shot, left, top, BUTTON_WIDTH, bottom - top + 1)
        return {(px - x, py - y): colour for (px, py), colour in found.items()}
    finally:
        program.stop()


class Glyphs(unittest.TestCase):
    def test_chinese_text_is_drawn_with_a_chinese_font(self):
        fonts = chinese_fonts()
        self.assertTrue(fonts, "fontconfig knows no font for Chinese text: Chinese is drawn as "
                               "empty boxes. Install the Debian package fonts-noto-cjk "
                               "(scripts/packages/page.txt; scripts/setup installs it).")
        scratch = tempfile.mkdtemp(prefix="velmora-glyphs.")
        passed = False
        try:
            hidden = os.path.join(scratch, "fonts.conf")
            with open(hidden, "w", encoding="utf-8") as f:
                f.write(HIDE_CHINESE_FONTS)
            self.assertEqual(chinese_fonts(dict(os.environ, FONTCONFIG_FILE=hidden)), [],
                             "the fontconfig set-up meant to hide the Chinese fonts hides nothing")

            drawn = start_button_pixels(scratch, "with-fonts")
            boxes = start_button_pixels(scratch, "without-fonts", FONTCONFIG_FILE=hidden)
            # The label is painted in white on the button in both runs ...
            self.assertIn(WHITE, set(drawn.values()))
            self.assertIn(WHITE, set(boxes.values()))
            # ... and the two drawings of the same text differ.
            self.assertEqual(drawn.keys(), boxes.keys())
            differing = [p for p in drawn if drawn[p] != boxes[p]]
            self.assertGreater(len(differing), 0, "the label looks the same without any Chinese font")
            passed = True
        finally:
            if passed:
                shutil.rmtree(scratch, ignore_errors=True)
            else:
                print(f"kept for inspection: {scratch}", file=sys.stderr)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options, rest = parser.parse_known_args()
    xsession.run_tests_on_virtual_screen(rest)


if __name__ == "__main__":
    main()
