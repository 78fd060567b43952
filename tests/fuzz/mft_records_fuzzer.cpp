// libFuzzer entry for the volume parsers (built by tests/fuzz/run-mft-fuzz.sh with sanitizers).
#include <cstddef>
#include <cstdint>

#include "ntfs/mft_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::ntfs_test::fuzz_volume_parsers(data, size);
    return 0;
}
