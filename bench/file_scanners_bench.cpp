// Benchmark of the file scanners (not a test), on generated trees in a simulated machine, each
// road timed against an outside tool run on the same files in the same run (best of several
// runs, warm cache):
//   - duplicates: tens of thousands of small files and 1,500 files of 1-4 MiB in 100 groups
//     (with decoys that agree at both ends, and hard links); DuplicateFileScanner's walk road and
//     index road against `jdupes -r -q -X size+=:1M`, after checking that the groups agree;
//   - large files and directory space: a tree of 200,000 files in 20,000 folders with sparse
//     large files; FileScanner and DirSpaceScanner on the index with sizes, without sizes and by
//     walking, against `find -type f -size +104857600c` and a `find -printf '%s'` sum per top
//     folder.
// The large and duplicate files are sparse in the middle (their ends are real bytes), so the
// trees take little disk space; the scanners and the tools still read every byte.
//
//   velmora_bench_file_scanners [work folder]
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/scan/dir_space_scanner.h"
#include "engine/scan/duplicate_scanner.h"
#include "engine/scan/file_scanner.h"
#include "platform/environment.h"
#include "support/fixture_index.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr uint64_t kMiB = 1'048'576;

std::string g_root;  // the simulated machine

std::string host(const std::string& windows_path) {
    std::string out = g_root + "/" + windows_path.substr(0, 1);
    for (char c : windows_path.substr(2)) out += c == '\\' ? '/' : c;
    return out;
}

void write_file(const std::string& path, const std::string& head, uint64_t size,
                const std::string& tail = "") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(head.data(), static_cast<std::streamsize>(head.size()));
    f.close();
    if (size > head.size()) {
        if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) std::abort();
        if (!tail.empty()) {
            std::fstream t(path, std::ios::binary | std::ios::in | std::ios::out);
            t.seekp(static_cast<std::streamoff>(size - tail.size()));
            t.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        }
    }
}

std::vector<std::string> lines_of(const std::string& command) {
    std::vector<std::string> out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[8192];
    std::string line;
    while (std::fgets(buf, sizeof buf, p)) {
        line += buf;
        if (line.back() == '\n') {
            line.pop_back();
            out.push_back(line);
            line.clear();
        }
    }
    ::pclose(p);
    return out;
}

// Best wall time of `runs` runs of fn, in seconds.
double best_of(int runs, const std::function<void()>& fn) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto started = std::chrono::steady_clock::now();
        fn();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    return best;
}

engine::ScanCategory run(engine::Scanner& scanner) {
    // The receiving end stays open (a closed one ends the large-file walk early), unread.
    auto [tx, rx] = engine::make_channel<engine::ScanProgressEvent>();
    engine::ScanContext context{engine::ScanConfig{}, engine::make_cancel_flag(), "bench"};
    auto category = scanner.scan(context, tx);
    return category.ok() ? std::move(category).value() : engine::ScanCategory{};
}

std::string identity(const std::string& host_path) {
    struct stat st;
    ::stat(host_path.c_str(), &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

using Groups = std::set<std::set<std::string>>;

Groups our_groups(const engine::ScanCategory& c) {
    std::map<std::string, std::set<std::string>> by_kept;
    const std::string prefix = "重复文件（与 ", suffix = " 相同）";
    for (const auto& item : c.items) {
        const std::string kept =
            item.description.substr(prefix.size(), item.description.size() - prefix.size() - suffix.size());
        by_kept[kept].insert(identity(host(kept)));
        by_kept[kept].insert(identity(host(item.path)));
    }
    Groups out;
    for (auto& [k, ids] : by_kept) out.insert(ids);
    return out;
}

Groups jdupes_groups(const std::vector<std::string>& lines) {
    Groups out;
    std::set<std::string> group;
    for (const auto& line : lines) {
        if (line.empty()) {
            if (group.size() >= 2) out.insert(group);
            group.clear();
        } else {
            group.insert(identity(line));
        }
    }
    if (group.size() >= 2) out.insert(group);
    return out;
}

void ratio_line(const char* what, double ours, const char* peer, double theirs) {
    std::printf("  %-46s %8.3f s   %-28s %8.3f s   ratio %.2f\n", what, ours, peer, theirs, ours / theirs);
}

void bench_duplicates() {
    const std::string profile = "C:\\Users\\dup";
    const std::string base = host(profile);
    std::mt19937_64 rng(7);
    auto bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    };
    // Tens of thousands of small files in 2,000 folders.
    for (int i = 0; i < 40'000; ++i)
        write_file(base + "/small/d" + std::to_string(i % 2000) + "/f" + std::to_string(i) + ".txt",
                   bytes(64 + i % 512), 0);
    // 100 groups (the report's limit), 1,500 files: sizes 1-4 MiB, ends real, middle a hole.
    int made = 0;
    for (int g = 0; g < 100; ++g) {
        const uint64_t size = kMiB + (static_cast<uint64_t>(g) * 15'667) % (3 * kMiB);
        const std::string head = bytes(4096), tail = bytes(4096);
        const int copies = 15;
        for (int c = 0; c < copies && made < 1500; ++c, ++made)
            write_file(base + "/media/g" + std::to_string(g) + "/c" + std::to_string(c) + "/file.bin", head,
                       size, tail);
        // A decoy: same size and ends, one byte different in the middle.
        const std::string decoy = base + "/decoys/g" + std::to_string(g) + ".bin";
        write_file(decoy, head, size, tail);
        std::fstream t(decoy, std::ios::binary | std::ios::in | std::ios::out);
        t.seekp(static_cast<std::streamoff>(size / 2));
        t.put('D');
        // Every tenth group gets a hard link to its first copy.
        if (g % 10 == 0) fs::create_directories(base + "/links");
        if (g % 10 == 0)
            fs::create_hard_link(base + "/media/g" + std::to_string(g) + "/c0/file.bin",
                                 base + "/links/g" + std::to_string(g) + ".bin");
    }
    (void)platform::set_env_var("USERPROFILE", profile);

    const std::string jdupes = "jdupes -r -q -X size+=:1M '" + base + "' 2>/dev/null";
    engine::DuplicateFileScanner walker;
    auto index = std::make_shared<platform::VolumeIndex>(testing::index_of_folder(profile, true));
    engine::DuplicateFileScanner indexed;
    indexed.set_volume_index(index);

    const Groups theirs = jdupes_groups(lines_of(jdupes));
    const Groups walked = our_groups(run(walker));
    const Groups from_index = our_groups(run(indexed));
    std::printf("duplicates: %zu groups by jdupes, %zu by the walk, %zu by the index: %s\n", theirs.size(),
                walked.size(), from_index.size(),
                theirs == walked && theirs == from_index ? "identical" : "DIFFERENT");
    const double t_jdupes = best_of(3, [&] { lines_of(jdupes); });
    const double t_walk = best_of(3, [&] { run(walker); });
    const double t_index = best_of(3, [&] { run(indexed); });
    ratio_line("DuplicateFileScanner, walk road", t_walk, "jdupes -r -q -X size+=:1M", t_jdupes);
    ratio_line("DuplicateFileScanner, index road (sizes)", t_index, "jdupes -r -q -X size+=:1M", t_jdupes);
}

void bench_large_and_space() {
    const std::string users = "C:\\Users";
    const std::string profile = users + "\\big";
    const std::string base = host(profile);
    // 20 top folders x 50 x 20 = 20,000 folders, 10 files each.
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 50; ++b)
            for (int c = 0; c < 20; ++c) {
                const std::string dir =
                    base + "/top" + std::to_string(a) + "/s" + std::to_string(b) + "/t" + std::to_string(c);
                for (int f = 0; f < 10; ++f)
                    write_file(dir + "/f" + std::to_string(f), std::string(1 + f * 37, 'x'), 0);
            }
    for (int i = 0; i < 60; ++i)
        write_file(base + "/top" + std::to_string(i % 20) + "/s1/big" + std::to_string(i) + ".mkv", "head",
                   70 * kMiB + static_cast<uint64_t>(i) * kMiB);  // half of them above 100 MiB
    (void)platform::set_env_var("USERPROFILE", profile);

    auto with_sizes = std::make_shared<platform::VolumeIndex>(testing::index_of_folder(users, true));
    auto without_sizes = std::make_shared<platform::VolumeIndex>(testing::index_of_folder(users, false));
    std::printf("large files and space: %zu index records\n", with_sizes->records.size());

    const std::string find_large = "find '" + host(users) + "' -type f -size +104857600c";
    auto count_large = [](const engine::ScanCategory& c) {
        size_t n = 0;
        for (const auto& i : c.items) n += i.rule_id == "large-file";
        return n;
    };
    auto file_scan = [&](engine::VolumeIndexRef index) {
        engine::FileScanner scanner("C:");
        if (index) scanner.set_volume_index(index);
        return run(scanner);
    };
    const size_t by_find = lines_of(find_large).size();
    std::printf("  large files: find %zu, index %zu, index without sizes %zu, walk %zu\n", by_find,
                count_large(file_scan(with_sizes)), count_large(file_scan(without_sizes)),
                count_large(file_scan(nullptr)));
    const double t_find = best_of(3, [&] { lines_of(find_large); });
    ratio_line("FileScanner, index with sizes", best_of(3, [&] { file_scan(with_sizes); }),
               "find -size +104857600c", t_find);
    ratio_line("FileScanner, index without sizes", best_of(3, [&] { file_scan(without_sizes); }),
               "find -size +104857600c", t_find);
    ratio_line("FileScanner, walk", best_of(3, [&] { file_scan(nullptr); }), "find -size +104857600c",
               t_find);

    auto space = [&](engine::VolumeIndexRef index) {
        engine::DirSpaceScanner scanner;
        if (index) scanner.set_volume_index(index);
        return run(scanner);
    };
    std::string sums = "for d in '" + base +
                       "'/*/; do find -P \"$d\" -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'; done";
    const auto find_sums = lines_of(sums);
    uint64_t find_total = 0;
    for (const auto& s : find_sums) find_total += std::stoull(s);
    std::printf("  directory space: find total %llu, index %llu, index without sizes %llu, walk %llu\n",
                static_cast<unsigned long long>(find_total),
                static_cast<unsigned long long>(space(with_sizes).total_bytes),
                static_cast<unsigned long long>(space(without_sizes).total_bytes),
                static_cast<unsigned long long>(space(nullptr).total_bytes));
    const double t_sums = best_of(3, [&] { lines_of(sums); });
    ratio_line("DirSpaceScanner, index with sizes", best_of(3, [&] { space(with_sizes); }),
               "find -printf '%s' per folder", t_sums);
    ratio_line("DirSpaceScanner, index without sizes", best_of(3, [&] { space(without_sizes); }),
               "find -printf '%s' per folder", t_sums);
    ratio_line("DirSpaceScanner, walk", best_of(3, [&] { space(nullptr); }), "find -printf '%s' per folder",
               t_sums);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    g_root = (work / ("velmora-bench-files-" + std::to_string(::getpid()))).string();
    fs::create_directories(g_root + "/C");
    ::setenv("VELMORA_SIM_ROOT", g_root.c_str(), 1);
    std::printf("machine: %s (ratio = ours / peer; below 1 is faster)\n", g_root.c_str());
    bench_duplicates();
    bench_large_and_space();
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
