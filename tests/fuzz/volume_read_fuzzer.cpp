// libFuzzer entry for the whole read of a volume (built by tests/fuzz/run-mft-fuzz.sh with
// sanitizers): a boot sector and the first records of an MFT in, the index and its paths checked.
#include <cstddef>
#include <cstdint>

#include "ntfs/mft_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::ntfs_test::fuzz_volume_read(data, size);
    return 0;
}
