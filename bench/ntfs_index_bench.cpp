// Benchmark of the volume index build (not a test): a synthetic NTFS volume with a fragmented MFT
// of about 1,000,000 file records is written to a file behind the simulated machine's "\\.\D:",
// then
//   - the plain sequential read of the same MFT bytes (same extents, same 8 MiB reads) and
//   - read_mft_index("D:") (reader thread, fixups, parallel parse, the index itself)
// are timed, best of several runs. Prints records per second, the ratio of the index build to
// the plain read, and the index's memory per record (heap retained by the index, and the peak
// heap in use during the build).
//
//   velmora_bench_ntfs_index [records] [work folder]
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
    fs::remove_all(work);
    fs::create_directories(work / "D");
    fs::create_directories(work / "images");
    std::ofstream(work / "machine.json") << R"({"elevation": "elevated"})";
    setenv("VELMORA_SIM_ROOT", work.c_str(), 1);

    // The MFT in 64 extents spread over the volume (1 KiB records, 4 KiB clusters).
    ntfs_test::SynthOptions o;
    o.files = files;
    o.name_suffix = " - quarterly report.docx";  // names of a typical length (about 30 characters)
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
    {
        ntfs_test::Bytes image = ntfs_test::make_synthetic_volume(o);
        std::ofstream(work / "images" / "D.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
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
    fs::remove_all(work);
    return 0;
}
