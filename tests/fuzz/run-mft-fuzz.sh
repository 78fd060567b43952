#!/usr/bin/env bash
# Builds the libFuzzer target of the volume parsers (boot sector, run lists, fixups, file records,
# journal buffers) with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs it for a
# bounded time from seeds cut out of the committed main NTFS image.
#
#   tests/fuzz/run-mft-fuzz.sh <work folder> [seconds]
#
# Exits 0 when clang's libFuzzer is not available (the deterministic mutation test in
# velmora_tests_ntfs still runs), non-zero when the fuzzer finds a crash.
set -euo pipefail
work=$1
seconds=${2:-30}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cxx=${VELMORA_FUZZ_CXX:-clang++}
mkdir -p "$work"
if ! command -v "$cxx" >/dev/null || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
        "$cxx" -x c++ -fsanitize=fuzzer - -o "$work/probe" 2>/dev/null; then
    echo "libFuzzer with $cxx is not available: skipped"
    exit 0
fi
"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root/src" -I "$root/tests" \
    "$root/tests/fuzz/mft_records_fuzzer.cpp" "$root/tests/ntfs/mft_fuzz_support.cpp" \
    "$root/src/platform/mft_records.cpp" "$root/src/platform/usn_records.cpp" \
    "$root/src/platform/unicode.cpp" "$root/src/platform/ntfs_error.cpp" \
    -o "$work/mft_records_fuzzer"
corpus=$work/corpus
mkdir -p "$corpus"
python3 - "$root/tests/fixtures/ntfs/main-512s-4k-1k.img.gz" "$corpus" <<'PY'
import gzip, struct, sys
image = gzip.open(sys.argv[1]).read()
out = sys.argv[2]
open(out + "/boot", "wb").write(image[:512])
bps, spc = struct.unpack_from("<H", image, 0x0B)[0], image[0x0D]
mft = struct.unpack_from("<Q", image, 0x30)[0] * bps * spc
for r in (0, 5, 11, 64, 108, 399):
    open("%s/record-%d" % (out, r), "wb").write(image[mft + r * 1024: mft + r * 1024 + 2048])
PY
printf '"FILE"\n"\\x30\\x00\\x00\\x00"\n"\\x80\\x00\\x00\\x00"\n"\\x20\\x00\\x00\\x00"\n"\\xff\\xff\\xff\\xff"\n"NTFS    "\n' >"$work/dict"
cd "$work"
./mft_records_fuzzer -max_total_time="$seconds" -max_len=8192 -dict="$work/dict" -print_final_stats=1 "$corpus" 2>&1 | tail -15
