// Benchmark of the volume index build (not a test): a synthetic NTFS volume with a fragmented MFT
// of about 1,000,000 file records is written to a file behind the simulated machine's "\\.\D:",
// then
//   - the plain sequential read of the same MFT bytes (same extents, same 8 MiB reads) and
//   - read_mft_index("D:") (reader thread, fixups, parallel parse, the index itself)
// are timed, best of several runs. Prints records per second, the ratio of the index build to
// the plain read, the index's memory per record (heap retained by the index, and the peak heap in
// use during the build) beside what the index's byte budget counts for it, and the ratio of the
// build of the same MFT followed by a sparse stretch up to 32 GiB to the plain build (a sparse
// stretch is counted, never read).
//
//   velmora_bench_ntfs_index [records] [work folder] [name length]
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ntfs/ntfs_test_support.h"
#include "platform/mft.h"
#include "platform/ntfs.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes handed out by malloc, small and mmapped blocks together.
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t files = argc > 1 ? std::stoull(argv[1]) : 1'000'000;
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "velmora-ntfs-bench";
    const size_t name_length = argc > 3 ? std::stoul(argv[3]) : 0;
    fs::remove_all(work);
    fs::create_directories(work / "D");
    fs::create_directories(work / "images");
    std::ofstream(work / "machine.json") << R"({"elevation": "elevated"})";
    setenv("VELMORA_SIM_ROOT", work.c_str(), 1);

    // The MFT in 64 extents spread over the volume (1 KiB records, 4 KiB clusters).
    ntfs_test::SynthOptions o;
    o.files = files;
    o.name_suffix = " - quarterly report.docx";  // names of a typical length (about 30 characters)
    if (name_length > 8) o.name_suffix = std::string(name_length - 8, 'n');
    const uint64_t records = files + 16;
    const uint64_t clusters = (records * 1024 + 4095) / 4096;
    const uint64_t per_run = clusters / 64 + 1;
    int64_t lcn = 16;
    for (uint64_t left = clusters; left > 0;) {
        uint64_t n = std::min(per_run, left);
        o.runs.push_back({lcn, n});
        lcn += static_cast<int64_t>(n + 256);  // a gap after each extent
        left -= n;
    }
    std::printf("building a synthetic volume: %llu file records, %zu MFT extents...\n",
                static_cast<unsigned long long>(files), o.runs.size());
    auto write_image = [&](const ntfs_test::Bytes& image) {
        std::ofstream(work / "images" / "D.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    };
    write_image(ntfs_test::make_synthetic_volume(o));
    malloc_trim(0);

    // The plain sequential read of the MFT's bytes through the same volume facility.
    auto plain_read = [&]() -> double {
        auto volume = platform::open_volume_read("D:");
        if (!volume) std::exit(1);
        std::vector<uint8_t> chunk(platform::mft::kChunkTarget);
        const auto start = std::chrono::steady_clock::now();
        uint64_t sum = 0;
        for (const auto& run : o.runs) {
            uint64_t offset = static_cast<uint64_t>(run.lcn) * 4096, bytes = run.clusters * 4096;
            while (bytes) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, chunk.size()));
                if (!platform::mft::read_volume_at(*volume.value(), offset, {chunk.data(), n})) std::exit(1);
                sum += chunk[n - 1];
                offset += n;
                bytes -= n;
            }
        }
        if (sum == 12345678) std::puts("");
        return seconds_since(start);
    };

    double best_read = 1e9, best_build = 1e9;
    size_t count = 0;
    size_t retained = 0, peak = 0;
    uint64_t counted = 0;  // what the byte budget counts for the index
    for (int round = 0; round < 4; ++round) {
        best_read = std::min(best_read, plain_read());
        const size_t heap_before = heap_in_use();
        std::atomic<bool> done{false};
        size_t high = heap_before;
        std::thread sampler;
        if (round == 0)
            sampler = std::thread([&] {
                while (!done) {
                    high = std::max(high, heap_in_use());
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        const auto start = std::chrono::steady_clock::now();
        auto index = platform::mft::read_mft_index("D:");
        const double took = seconds_since(start);
        done = true;
        if (sampler.joinable()) sampler.join();
        if (!index) {
            std::fprintf(stderr, "index build failed: %s\n", index.error().display().c_str());
            return 1;
        }
        best_build = std::min(best_build, took);
        count = index->records.size();
        counted = 0;
        for (const auto& r : index->records) counted += platform::mft::kEntryCost + r.name.size();
        if (round == 0) {
            retained = heap_in_use() - heap_before;
            peak = std::max(high, heap_in_use()) - heap_before;
        }
    }
    std::printf("records indexed:            %zu\n", count);
    std::printf("plain sequential read:      %.3f s (%.0f MiB/s)\n", best_read,
                static_cast<double>(clusters) * 4096 / 1048576 / best_read);
    std::printf("index build:                %.3f s\n", best_build);
    std::printf("records per second:         %.0f\n", static_cast<double>(count) / best_build);
    std::printf("build / plain read ratio:   %.2f\n", best_build / best_read);
    std::printf("index heap per record:      %.1f bytes (held by the finished index)\n",
                static_cast<double>(retained) / static_cast<double>(count));
    std::printf("peak heap per record:       %.1f bytes (during the build, chunks in flight included)\n",
                static_cast<double>(peak) / static_cast<double>(count));
    std::printf("budget counted per record:  %.1f bytes (limit %llu bytes)\n",
                static_cast<double>(counted) / static_cast<double>(count),
                static_cast<unsigned long long>(platform::mft::kMaxIndexBytes));

    // The same MFT followed by a sparse stretch that makes it 32 GiB long.
    {
        ntfs_test::Bytes image = ntfs_test::make_synthetic_volume(o);
        std::vector<ntfs_test::SynthRun> runs = o.runs;
        runs.push_back({-1, platform::mft::kMaxMftBytes / 4096 - clusters});
        ntfs_test::patch_record(image, 0, [&](uint8_t* rec) {
            ntfs_test::set_runs(ntfs_test::attribute_of(rec, 0x80), ntfs_test::encode_runs(runs));
        });
        ntfs_test::set_total_sectors(image, 2 * (platform::mft::kMaxMftBytes / 512));
        write_image(image);
    }
    double best_sparse = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto index = platform::mft::read_mft_index("D:");
        const double took = seconds_since(start);
        if (!index || index->records.size() != count) {
            std::fprintf(stderr, "sparse build failed: %s\n",
                         index ? "other count" : index.error().display().c_str());
            return 1;
        }
        best_sparse = std::min(best_sparse, took);
    }
    std::printf("with a 32 GiB sparse tail:  %.3f s (ratio to the plain build %.2f)\n", best_sparse,
                best_sparse / best_build);
    fs::remove_all(work);
    return 0;
}
