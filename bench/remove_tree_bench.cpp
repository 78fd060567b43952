// Benchmark of the checked tree removal (not a test): a folder of `files` small files in folders
// of 100 on a simulated machine, removed by remove_dir_tree (every entry opened, its final path
// compared, deleted through its folder's descriptor) against `rm -rf` of an identical copy in
// the same run. Prints both times (best of the runs) and their ratio.
//
//   velmora_bench_remove_tree [files] [runs]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/clean/delete_primitives.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

void make_tree(const fs::path& root, int files) {
    for (int i = 0; i < files; ++i) {
        fs::path folder = root / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".tmp")) << "0123456789abcdef";
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path machine = pattern;
    ::setenv("VELMORA_SIM_ROOT", machine.c_str(), 1);

    double best_checked = 1e9, best_rm = 1e9;
    for (int run = 0; run < runs; ++run) {
        make_tree(machine / "C" / "bench" / "tree", files);
        make_tree(machine / "copy", files);

        auto start = std::chrono::steady_clock::now();
        engine::DeleteOutcome out = engine::remove_dir_tree("C:\\bench\\tree");
        best_checked = std::min(best_checked, seconds_since(start));
        if (!out.succeeded() || fs::exists(machine / "C" / "bench" / "tree")) {
            std::fprintf(stderr, "remove_dir_tree left the tree behind\n");
            return 1;
        }

        start = std::chrono::steady_clock::now();
        const std::string rm = "rm -rf '" + (machine / "copy").string() + "'";
        if (std::system(rm.c_str()) != 0) return 1;
        best_rm = std::min(best_rm, seconds_since(start));
    }
    fs::remove_all(machine);
    std::printf("files: %d, runs: %d\n", files, runs);
    std::printf("remove_dir_tree: %.3f s (%.0f files/s)\n", best_checked, files / best_checked);
    std::printf("rm -rf:          %.3f s (%.0f files/s)\n", best_rm, files / best_rm);
    std::printf("ratio remove_dir_tree / rm -rf: %.2f\n", best_checked / best_rm);
    return 0;
}
