// Deterministic mutation runs over the volume parsers and the whole read (the libFuzzer targets
// with sanitizers are tests/fuzz/run-mft-fuzz.sh): real records of the images, bytes flipped,
// fields set to edge values, lengths cut; every input must parse without crashing.
#include "ntfs/mft_fuzz.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ntfs/ntfs_test_support.h"
#include "platform/mft.h"

namespace velmora::ntfs_test {
namespace {

struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

TEST(VolumeParserFuzz, MutatedRecordsAndBuffersNeverCrash) {
    const Bytes image = load_image("main-512s-4k-1k");
    ASSERT_GT(image.size(), 1u << 20);
    auto g = platform::mft::parse_boot_sector({image.data(), 512});
    ASSERT_TRUE(g.ok());
    const size_t mft = g->mft_start_cluster * g->cluster_size;
    std::vector<Bytes> seeds = {Bytes(image.begin(), image.begin() + 512)};
    for (size_t r : {0, 5, 11, 64, 100, 399, 108}) {
        auto at = image.begin() + static_cast<ptrdiff_t>(mft + r * 1024);
        seeds.emplace_back(at, at + 2048);
    }
    Random rnd{0x9E3779B97F4A7C15ull};
    const uint16_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x3FF, 0x400, 0x7FFF, 0x8000, 0xFFFF};
    for (int iteration = 0; iteration < 40000; ++iteration) {
        Bytes input = seeds[rnd.below(seeds.size())];
        const int mutations = 1 + static_cast<int>(rnd.below(8));
        for (int m = 0; m < mutations && !input.empty(); ++m) {
            size_t pos = rnd.below(input.size());
            switch (rnd.below(4)) {
                case 0: input[pos] ^= static_cast<uint8_t>(1u << rnd.below(8)); break;
                case 1: input[pos] = static_cast<uint8_t>(rnd.next()); break;
                case 2:
                    if (pos + 2 <= input.size()) {
                        uint16_t v = edges[rnd.below(std::size(edges))];
                        std::memcpy(input.data() + pos, &v, 2);
                    }
                    break;
                case 3: input.resize(rnd.below(input.size() + 1)); break;
            }
        }
        fuzz_volume_parsers(input.data(), input.size());
    }
}

// The whole read over mutations of a real volume's start: its boot sector and first records,
// laid out again by the fuzz target; every index read keeps the target's invariants.
TEST(VolumeReadFuzz, MutatedVolumesKeepTheInvariants) {
    const Bytes image = load_image("large-512s-4k-1k");
    ASSERT_GT(image.size(), 1u << 20);
    auto g = platform::mft::parse_boot_sector({image.data(), 512});
    ASSERT_TRUE(g.ok());
    const size_t mft = g->mft_start_cluster * g->cluster_size;
    Bytes seed(image.begin(), image.begin() + 512);
    seed.insert(seed.end(), image.begin() + static_cast<ptrdiff_t>(mft),
                image.begin() + static_cast<ptrdiff_t>(mft + 128 * 1024));
    fuzz_volume_read(seed.data(), seed.size());  // the volume as it is

    Random rnd{0x2545F4914F6CDD1Dull};
    const uint64_t edges[] = {0, 1, 5, 11, 0x7FFF, 0xFFFF, 0xFFFFFFFF, uint64_t{1} << 63, UINT64_MAX};
    for (int iteration = 0; iteration < 1500; ++iteration) {
        Bytes input = seed;
        const int mutations = 1 + static_cast<int>(rnd.below(6));
        for (int m = 0; m < mutations; ++m) {
            // Mostly inside the records (the boot sector's fields are few and fail fast).
            const size_t pos = rnd.below(8) == 0 ? rnd.below(512) : 512 + rnd.below(input.size() - 512);
            switch (rnd.below(3)) {
                case 0: input[pos] ^= static_cast<uint8_t>(1u << rnd.below(8)); break;
                case 1: input[pos] = static_cast<uint8_t>(rnd.next()); break;
                case 2:
                    if (pos + 8 <= input.size()) {
                        uint64_t v = edges[rnd.below(std::size(edges))];
                        std::memcpy(input.data() + pos, &v, 8);
                    }
                    break;
            }
        }
        fuzz_volume_read(input.data(), input.size());
    }
}

}  // namespace
}  // namespace velmora::ntfs_test
