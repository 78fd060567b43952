"""The resources of velmora.exe (Windows lane): manifest, icon group and version resource."""
import argparse
import re
import subprocess
import sys
import unittest

options = None


def resource_tree():
    """{type id: [name ids]} from objdump's dump of the resource directory."""
    out = subprocess.run([options.objdump, "-p", options.exe], check=True, capture_output=True,
                         text=True).stdout
    section = out.split("The .rsrc Resource Directory section:")[1]
    tree, current = {}, None
    for line in section.splitlines():
        m = re.match(r"^[0-9a-f]+(\s+)Entry: ID: 0x([0-9a-f]+)", line)
        if not m:
            continue
        depth, ident = len(m.group(1)), int(m.group(2), 16)
        if depth == 3:
            current = tree.setdefault(ident, [])
        elif depth == 5 and current is not None:
            current.append(ident)
    return tree


class Resources(unittest.TestCase):
    def test_windowed_program_without_a_console(self):
        out = subprocess.run([options.objdump, "-p", options.exe], check=True, capture_output=True,
                             text=True).stdout
        self.assertRegex(out, r"Subsystem\s+0*2\s+\(Windows GUI\)")

    def test_resource_types(self):
        tree = resource_tree()
        self.assertEqual(sorted(tree), [3, 14, 16, 24])  # icons, icon group, version, manifest
        self.assertEqual(tree[14], [32512])
        self.assertEqual(len(tree[3]), 9)

    def test_version_and_manifest_texts(self):
        data = open(options.exe, "rb").read()
        for key, value in [("CompanyName", "velmora"), ("FileDescription", "Velmora"),
                           ("ProductName", "Velmora"), ("FileVersion", "1.1.0"),
                           ("ProductVersion", "1.1.0")]:
            pair = (key + "\0").encode("utf-16-le")
            self.assertIn(pair, data, key)
            start = data.index(pair) + len(pair)
            tail = data[start:start + 64].lstrip(b"\0")
            self.assertTrue(tail.startswith(value.encode("utf-16-le") + b"\0\0"), key)
        # VS_FIXEDFILEINFO: signature, then file version 1.1.0.0 (MS = 1 << 16 | 1, LS = 0).
        sig = data.index(b"\xbd\x04\xef\xfe")
        self.assertEqual(data[sig + 8:sig + 16], b"\x01\x00\x01\x00\x00\x00\x00\x00")
        self.assertIn(b"Microsoft.Windows.Common-Controls", data)
        self.assertIn(b'version="6.0.0.0"', data)
        self.assertNotIn(b"requestedExecutionLevel", data)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--objdump", required=True)
    options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
