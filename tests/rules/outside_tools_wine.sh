#!/usr/bin/env bash
# Windows lane: releases and loads the rule library with the Windows program under Wine into a
# host folder, then checks on the host that sha256sum of the released file equals the checksum
# of the rule_version row as the sqlite3 tool reads it.
# usage: outside_tools_wine.sh <wine-run> <velmora_tests_rules.exe>
set -euo pipefail
wine_run=$1
exe=$2

dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-rules-outside.XXXXXX")
trap 'rm -rf "$dir"' EXIT
# Under Wine the host's root is drive Z:.
local_win="Z:${dir//\//\\}"

VELMORA_RULES_OUTSIDE_LOCALAPPDATA=$local_win "$wine_run" "$exe" --gtest_filter='RuleReleaseUnderWine.*'

file=$dir/Velmora/rules/rules_v1.0.0.yaml
db=$dir/Velmora/history.db
fail() { echo "outside_tools_wine: $*" >&2; exit 1; }
[[ -f $file ]] || fail "no released rule file at $file"
[[ -f $db ]] || fail "no history database at $db"

digest=$(sha256sum "$file" | cut -c1-64)
recorded=$(sqlite3 "$db" 'SELECT checksum FROM rule_version')
[[ $digest == "$recorded" ]] || fail "sha256sum $digest, rule_version.checksum $recorded"
row=$(sqlite3 "$db" 'SELECT count(*), id, version FROM rule_version')
[[ $row == "1|1|2.1.0" ]] || fail "rule_version row: $row"
mode=$(sqlite3 "$db" 'PRAGMA journal_mode')
[[ $mode == wal ]] || fail "journal mode: $mode"
echo "outside_tools_wine: released file and rule_version agree ($digest)"
