// One fuzz input through every parser of untrusted volume bytes: the boot sector, run lists,
// fixups, file records with their extension merge, and the journal's output buffer. Aborts when
// a result breaks an invariant; memory errors are the sanitizers' to find.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::ntfs_test {

void fuzz_volume_parsers(const uint8_t* data, size_t size);

// One fuzz input through the whole read of a volume: its first 512 bytes are the boot sector, the
// rest the start of the MFT, laid out where that boot sector puts the MFT on a volume of a few
// MiB. The index is read and every path rebuilt; aborts when names are not valid, a path does
// not end at the root, or a size passes the volume.
void fuzz_volume_read(const uint8_t* data, size_t size);

}  // namespace velmora::ntfs_test
