"""Damaged and hostile NTFS volumes, made from the committed large-file image
(tests/fixtures/ntfs/large-512s-4k-1k.img.gz) by changing a few of its bytes: the harness tests
put them behind a drive, and tests/fuzz/run-mft-fuzz.sh cuts fuzz seeds out of them.

Every function returns a bytearray of the whole volume; `write_sparse` writes one without its
runs of zeros."""
import gzip
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE = os.path.join(HERE, "..", "fixtures", "ntfs", "large-512s-4k-1k.img.gz")
LISTING = os.path.join(HERE, "..", "fixtures", "ntfs", "large-512s-4k-1k.ntfsls.txt")

# Records of the image (see its listing): Users\alice\Videos and the file in it.
VIDEOS = 66
MOVIE = 67
BACKUP = 95  # Data\backup.img
MOVIE_SIZE = 165045043

ATTR_FILE_NAME = 0x30
ATTR_DATA = 0x80
END = 0xFFFFFFFF


def load():
    with gzip.open(IMAGE) as f:
        return bytearray(f.read())


def write_sparse(image, path, length=None):
    """Writes the volume to path, seeking over blocks of zeros; `length` (at least the image's)
    makes the file that long, the rest a hole."""
    block = 65536
    zero = bytes(block)
    with open(path, "wb") as f:
        for at in range(0, len(image), block):
            piece = image[at:at + block]
            if piece == zero[:len(piece)]:
                f.seek(len(piece), os.SEEK_CUR)
            else:
                f.write(piece)
        f.truncate(max(len(image), length or 0))


class Volume:
    """The geometry of the boot sector and access to the MFT's records (the image's MFT is one
    run), each record read with its fixups undone and written back protected."""

    def __init__(self, image):
        self.image = image
        self.sector = struct.unpack_from("<H", image, 0x0B)[0]
        self.cluster = self.sector * image[0x0D]
        self.mft = struct.unpack_from("<Q", image, 0x30)[0] * self.cluster
        per_record = struct.unpack_from("<b", image, 0x40)[0]
        self.record_size = per_record * self.cluster if per_record > 0 else 1 << -per_record
        self.sectors = struct.unpack_from("<Q", image, 0x28)[0]

    def at(self, number):
        return self.mft + number * self.record_size

    def read(self, number):
        rec = bytearray(self.image[self.at(number):self.at(number) + self.record_size])
        usa, count = struct.unpack_from("<HH", rec, 4)
        stride = self.record_size // (count - 1)
        for s in range(1, count):
            rec[s * stride - 2:s * stride] = rec[usa + 2 * s:usa + 2 * s + 2]
        return rec

    def write(self, number, rec):
        rec = bytearray(rec)
        usa, count = struct.unpack_from("<HH", rec, 4)
        check = struct.unpack_from("<H", rec, usa)[0]
        stride = self.record_size // (count - 1)
        for s in range(1, count):
            rec[usa + 2 * s:usa + 2 * s + 2] = rec[s * stride - 2:s * stride]
            struct.pack_into("<H", rec, s * stride - 2, check)
        self.image[self.at(number):self.at(number) + self.record_size] = rec

    def set_boot(self, sector=None, sectors_per_cluster=None, total_sectors=None, mft_cluster=None):
        if sector is not None:
            struct.pack_into("<H", self.image, 0x0B, sector)
        if sectors_per_cluster is not None:
            self.image[0x0D] = sectors_per_cluster
        if total_sectors is not None:
            struct.pack_into("<Q", self.image, 0x28, total_sectors)
        if mft_cluster is not None:
            struct.pack_into("<Q", self.image, 0x30, mft_cluster)


def attributes(rec):
    """(offset, type, length) of each attribute of a record."""
    p = struct.unpack_from("<H", rec, 0x14)[0]
    out = []
    while p + 8 <= len(rec):
        kind, length = struct.unpack_from("<II", rec, p)
        if kind == END or length < 16:
            break
        out.append((p, kind, length))
        p += length
    return out


def first(rec, kind):
    return next(a for a in attributes(rec) if a[1] == kind)


def set_parent(vol, number, parent_reference):
    """Gives every $FILE_NAME of the record this parent."""
    rec = vol.read(number)
    for p, kind, _ in attributes(rec):
        if kind == ATTR_FILE_NAME:
            value = p + struct.unpack_from("<H", rec, p + 0x14)[0]
            struct.pack_into("<Q", rec, value, parent_reference)
    vol.write(number, rec)


def reference(vol, number):
    return (struct.unpack_from("<H", vol.read(number), 0x10)[0] << 48) | number


def set_data_size(vol, number, size):
    """The data size (and the sizes beside it) of the record's non-resident unnamed $DATA."""
    rec = vol.read(number)
    p, _, _ = first(rec, ATTR_DATA)
    struct.pack_into("<QQ", rec, p + 0x30, size, size)
    vol.write(number, rec)


def encode_runs(runs):
    """runs: (clusters, lcn or None for sparse), in stream order."""
    out = bytearray()
    previous = 0
    for clusters, lcn in runs:
        length = clusters.to_bytes(max(1, (clusters.bit_length() + 7) // 8), "little")
        offset = b""
        if lcn is not None:
            delta = lcn - previous
            size = 1
            while not -(1 << (8 * size - 1)) <= delta < (1 << (8 * size - 1)):
                size += 1
            offset = delta.to_bytes(size, "little", signed=True)
            previous = lcn
        out.append(len(length) | (len(offset) << 4))
        out += length + offset
    out.append(0)
    return bytes(out)


def mft_runs(vol):
    """The $MFT's own run list as (clusters, lcn) pairs (the image's is one run)."""
    rec = vol.read(0)
    p, _, length = first(rec, ATTR_DATA)
    q = p + struct.unpack_from("<H", rec, p + 0x20)[0]
    runs, lcn = [], 0
    while q < p + length and rec[q]:
        l, o = rec[q] & 0xF, rec[q] >> 4
        clusters = int.from_bytes(rec[q + 1:q + 1 + l], "little")
        delta = int.from_bytes(rec[q + 1 + l:q + 1 + l + o], "little", signed=True)
        lcn += delta
        runs.append((clusters, lcn if o else None))
        q += 1 + l + o
    return runs


def set_mft_runs(vol, runs):
    """Replaces the run list of the $MFT's $DATA, growing the attribute (the attributes after it
    move) so that the list fits."""
    rec = vol.read(0)
    p, _, length = first(rec, ATTR_DATA)
    list_at = struct.unpack_from("<H", rec, p + 0x20)[0]
    encoded = encode_runs(runs)
    new_length = (list_at + len(encoded) + 7) & ~7
    attr = bytearray(rec[p:p + list_at]) + encoded + bytes(new_length - list_at - len(encoded))
    struct.pack_into("<I", attr, 4, new_length)
    used = struct.unpack_from("<I", rec, 0x18)[0]
    rest = rec[p + length:used]
    body = rec[:p] + attr + rest
    if len(body) > vol.record_size:
        raise ValueError("run list too long for the record")
    rec = body + bytes(vol.record_size - len(body))
    struct.pack_into("<I", rec, 0x18, len(body))
    vol.write(0, rec)


# ---- The damaged volumes --------------------------------------------------------------------

def self_parent():
    """Users\\alice\\Videos is its own parent: its files must get no path (a path from the
    broken chain would name a file in the root)."""
    vol = Volume(load())
    set_parent(vol, VIDEOS, reference(vol, VIDEOS))
    return vol.image


def tiny_sectors_wrapping_runs():
    """One byte per sector and one-byte clusters; after the real run two sparse runs of 2^63
    clusters, so that the run lengths add up past 2^64 back to the real size."""
    vol = Volume(load())
    (clusters, lcn), = mft_runs(vol)
    byte_clusters = vol.cluster
    vol.set_boot(sector=1, sectors_per_cluster=1, total_sectors=(1 << 64) - 2, mft_cluster=vol.mft)
    set_mft_runs(vol, [(clusters * byte_clusters, lcn * byte_clusters), (1 << 63, None), (1 << 63, None)])
    return vol.image


def runs_past_volume():
    """Sound sectors and clusters; a sparse run after the real one makes the $MFT longer than
    the volume."""
    vol = Volume(load())
    runs = mft_runs(vol)
    volume_clusters = (vol.sectors + 1) * vol.sector // vol.cluster
    set_mft_runs(vol, runs + [(volume_clusters, None)])
    return vol.image


def overlapping_runs(times=110):
    """The $MFT's run mapped again and again: the same records read `times` times."""
    vol = Volume(load())
    runs = mft_runs(vol)
    set_mft_runs(vol, runs * times)
    return vol.image


def huge_sizes():
    """Two files claim 2^64-1 bytes."""
    vol = Volume(load())
    for number in (MOVIE, BACKUP):
        set_data_size(vol, number, (1 << 64) - 1)
    return vol.image


GIB = 1 << 30


def sparse_mft(total=32 * GIB):
    """An $MFT of `total` bytes (the largest believed), all sparse after the real run, on a
    volume whose boot sector claims room for it."""
    vol = Volume(load())
    runs = mft_runs(vol)
    clusters = total // vol.cluster - sum(c for c, _ in runs)
    vol.set_boot(total_sectors=2 * total // vol.sector)
    set_mft_runs(vol, runs + [(clusters, None)])
    return vol.image


def long_allocated_mft(total=32 * GIB):
    """An $MFT of `total` bytes, allocated after the real run in clusters that hold only zeros:
    every byte is read. The volume file must be made that long (write_sparse's `length`);
    returns (image, volume length)."""
    vol = Volume(load())
    runs = mft_runs(vol)
    start = len(vol.image) // vol.cluster
    clusters = total // vol.cluster - sum(c for c, _ in runs)
    length = (start + clusters) * vol.cluster
    vol.set_boot(total_sectors=length // vol.sector - 1)
    set_mft_runs(vol, runs + [(clusters, start)])
    return vol.image, length


CRAFTED = {
    "self_parent": self_parent,
    "tiny_sectors_wrapping_runs": tiny_sectors_wrapping_runs,
    "runs_past_volume": runs_past_volume,
    "overlapping_runs": overlapping_runs,
    "huge_sizes": huge_sizes,
    "sparse_mft": sparse_mft,
}


def fuzz_input(image, records=112):
    """The whole-volume fuzz target's input for a volume: its 512-byte boot sector, then the
    first `records` records of its MFT (the target lays them out again at the MFT's place)."""
    vol = Volume(image)
    return bytes(image[:512]) + bytes(image[vol.mft:vol.mft + records * vol.record_size])
