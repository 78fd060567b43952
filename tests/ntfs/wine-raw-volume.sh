#!/usr/bin/env bash
# Windows lane: runs the raw-volume tests of velmora_tests_ntfs.exe under Wine with drive D:
# backed by an NTFS image, so that "\\.\D:" is opened and read through the real Win32 calls.
#
#   tests/ntfs/wine-raw-volume.sh <velmora_tests_ntfs.exe> <folder of decompressed images>
#
# It makes its own Wine prefix (the raw device link would disturb other test programs sharing
# one): dosdevices/d: is an empty folder, dosdevices/d:: the raw device, i.e. a copy of the
# image; wineserver is restarted so that it sees the new link. Each image is one run.
set -euo pipefail
exe=$1
images=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-ntfs-wine.XXXXXX")
cleanup() {
    WINEPREFIX=$scratch/prefix wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
"$root/scripts/wine-run" --init "$scratch" >/dev/null 2>&1
status=0
# The large-file image runs only the large-file scan on D: (it has no tree manifest).
for image in main-512s-4k-1k 4kn-4096s-4k-4k smallclus-512s-512-1k large-512s-4k-1k; do
    filter='RawVolume.*'
    [[ $image == large-512s-4k-1k ]] && filter='RawVolumeLargeFiles.*'
    WINEPREFIX=$scratch/prefix wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$scratch/prefix wineserver -w >/dev/null 2>&1 || true
    mkdir -p "$scratch/drive_d"
    cp "$images/$image.img" "$scratch/raw-d.img"
    ln -sfn "$scratch/drive_d" "$scratch/prefix/dosdevices/d:"
    ln -sfn "$scratch/raw-d.img" "$scratch/prefix/dosdevices/d::"
    echo "== raw volume D: = $image"
    VELMORA_WINE_SCRATCH=$scratch VELMORA_NTFS_RAW_DRIVE=D VELMORA_NTFS_RAW_IMAGE=$image \
        "$root/scripts/wine-run" "$exe" --gtest_filter="$filter" || status=1
done
exit $status
