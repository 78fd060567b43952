#!/usr/bin/env bash
# Builds the libFuzzer targets of the volume parsers with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs one of them for a bounded time:
#   records  the parsers one by one (boot sector, run lists, fixups, file records, journal
#            buffers), from seeds cut out of the committed main NTFS image;
#   volume   the whole read of a volume (a boot sector and the first records of its MFT), the
#            index and every path rebuilt and checked, from seeds of the committed images and of
#            the damaged volumes of tests/ntfs/crafted_volumes.py.
#
#   tests/fuzz/run-mft-fuzz.sh <work folder> [seconds] [records|volume]
#
# Exits 0 when clang's libFuzzer is not available (the deterministic mutation tests in
# velmora_tests_ntfs still run), non-zero when the fuzzer finds a crash.
set -euo pipefail
work=$1
seconds=${2:-30}
target=${3:-records}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cxx=${VELMORA_FUZZ_CXX:-clang++-16}
mkdir -p "$work"
if ! command -v "$cxx" >/dev/null || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
        "$cxx" -x c++ -fsanitize=fuzzer - -o "$work/probe" 2>/dev/null; then
    echo "libFuzzer with $cxx is not available: skipped"
    exit 0
fi
launcher=()
command -v ccache >/dev/null && launcher=(ccache)
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -I "$root/src" -I "$root/tests")
sources=(tests/ntfs/mft_fuzz_support.cpp tests/fuzz/fuzz_platform_stubs.cpp
    src/platform/mft.cpp src/platform/mft_records.cpp src/platform/ntfs_paths.cpp src/platform/usn_records.cpp
    src/platform/unicode.cpp src/platform/ntfs_error.cpp src/platform/posix/thread.cpp
    src/platform/posix/sim_machine.cpp src/engine/scan/usn_helpers.cpp
    src/utils/log.cpp src/utils/fatal.cpp src/utils/worker_pool.cpp src/utils/unicode_lower.cpp)
case $target in
    records) sources+=(tests/fuzz/mft_records_fuzzer.cpp) ;;
    volume) sources+=(tests/fuzz/volume_read_fuzzer.cpp) ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac
objects=()
mkdir -p "$work/obj"
for source in "${sources[@]}"; do
    object=$work/obj/$(echo "$source" | tr / _).o
    "${launcher[@]}" "$cxx" "${flags[@]}" -c "$root/$source" -o "$object"
    objects+=("$object")
done
"$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" -lutf8proc -o "$work/$target-fuzzer"

corpus=$work/corpus-$target
mkdir -p "$corpus"
python3 - "$root" "$corpus" "$target" <<'PY'
import gzip, os, struct, sys
root, out, target = sys.argv[1:4]
sys.path.insert(0, os.path.join(root, "tests", "ntfs"))
import crafted_volumes
fixtures = os.path.join(root, "tests", "fixtures", "ntfs")
if target == "records":
    image = gzip.open(os.path.join(fixtures, "main-512s-4k-1k.img.gz")).read()
    open(out + "/boot", "wb").write(image[:512])
    bps, spc = struct.unpack_from("<H", image, 0x0B)[0], image[0x0D]
    mft = struct.unpack_from("<Q", image, 0x30)[0] * bps * spc
    for r in (0, 5, 11, 64, 108, 399):
        open("%s/record-%d" % (out, r), "wb").write(image[mft + r * 1024: mft + r * 1024 + 2048])
else:
    for name in ("main-512s-4k-1k", "4kn-4096s-4k-4k", "smallclus-512s-512-1k", "large-512s-4k-1k"):
        image = bytearray(gzip.open(os.path.join(fixtures, name + ".img.gz")).read())
        open("%s/image-%s" % (out, name), "wb").write(crafted_volumes.fuzz_input(image))
    for name, make in crafted_volumes.CRAFTED.items():
        open("%s/crafted-%s" % (out, name), "wb").write(crafted_volumes.fuzz_input(make()))
    image, _ = crafted_volumes.long_allocated_mft()
    open(out + "/crafted-long_allocated_mft", "wb").write(crafted_volumes.fuzz_input(image))
PY
printf '"FILE"\n"\\x30\\x00\\x00\\x00"\n"\\x80\\x00\\x00\\x00"\n"\\x20\\x00\\x00\\x00"\n"\\xff\\xff\\xff\\xff"\n"NTFS    "\n"\\x05\\x00\\x00\\x00\\x00\\x00\\x05\\x00"\n' >"$work/dict"
cd "$work"
max_len=8192
[[ $target == volume ]] && max_len=$((512 + 112 * 4096))
"./$target-fuzzer" -max_total_time="$seconds" -max_len=$max_len -dict="$work/dict" -print_final_stats=1 "$corpus" 2>&1 | tail -15
