// One fuzz input through every parser of untrusted volume bytes: the boot sector, run lists,
// fixups, file records with their extension merge, and the journal's output buffer. Aborts when
// a result breaks an invariant; memory errors are the sanitizers' to find.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::ntfs_test {

void fuzz_volume_parsers(const uint8_t* data, size_t size);

}  // namespace velmora::ntfs_test
