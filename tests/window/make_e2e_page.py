#!/usr/bin/env python3
"""Makes the end-to-end test host's page: the real page build with the test probe appended to
its one script (the page's policy allows the application's own scripts)."""
import argparse
import os
import shutil

parser = argparse.ArgumentParser()
parser.add_argument("--dist", required=True)
parser.add_argument("--probe", required=True)
parser.add_argument("--out", required=True)
args = parser.parse_args()

if os.path.isdir(args.out):
    shutil.rmtree(args.out)
shutil.copytree(args.dist, args.out)
assets = os.path.join(args.out, "assets")
scripts = [n for n in os.listdir(assets) if n.endswith(".js")]
if len(scripts) != 1:
    raise SystemExit(f"make_e2e_page: expected one script in {assets}, found {scripts}")
with open(args.probe, encoding="utf-8") as f:
    probe = f.read()
with open(os.path.join(assets, scripts[0]), "a", encoding="utf-8") as f:
    f.write("\n" + probe)
