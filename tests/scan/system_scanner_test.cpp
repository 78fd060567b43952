#include "engine/scan/system_scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/volume_index.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::engine {
namespace {

std::string parent(const std::string& path) {
    return path.substr(0, path.find_last_of('\\'));
}

void put(const std::string& path, size_t bytes, int64_t age_seconds = 7 * 86'400) {
    ASSERT_TRUE(platform::create_directories(parent(path)).ok()) << path;
    ASSERT_TRUE(platform::write_file(path, std::string(bytes, 'x')).ok()) << path;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    ASSERT_TRUE(platform::set_modified_time(path, platform::FileTime{now - age_seconds, 0}).ok()) << path;
}

// Restores the variables the scanner reads when the test ends.
class EnvGuard {
public:
    EnvGuard() {
        for (const char* name : {"TEMP", "SystemRoot", "ProgramData", "LOCALAPPDATA", "SystemDrive"}) {
            auto v = platform::env_var(name);
            saved_[name] = v ? std::optional<std::string>(*v) : std::nullopt;
        }
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_)
            (void)(value ? platform::set_env_var(name, *value) : platform::unset_env_var(name));
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

#ifndef _WIN32
// The host folder behind a Windows path of the simulated machine ("C:\a" -> $ROOT/C/a).
std::string host_of(const std::string& windows_path) {
    std::string out = std::string(std::getenv("VELMORA_SIM_ROOT")) + "/" + windows_path.substr(0, 1);
    for (char c : windows_path.substr(2)) out += c == '\\' ? '/' : c;
    return out;
}

// The outside oracle: the sum of the lengths of the regular files below a host folder.
uint64_t find_sum(const std::string& host_dir) {
    std::string cmd = "find '" + host_dir + "' -type f -printf '%s\\n' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    uint64_t total = 0;
    unsigned long long n = 0;
    while (std::fscanf(p, "%llu", &n) == 1) total += n;
    pclose(p);
    return total;
}
#endif

class SystemScannerMachine : public ::testing::Test {
protected:
    void SetUp() override {
        r_ = machine_.root();
        ASSERT_TRUE(platform::set_env_var("TEMP", r_ + "\\Temp").ok());
        ASSERT_TRUE(platform::set_env_var("SystemRoot", r_ + "\\Windows").ok());
        ASSERT_TRUE(platform::set_env_var("ProgramData", r_ + "\\ProgramData").ok());
        ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", r_ + "\\Local").ok());

        put(r_ + "\\Temp\\old.tmp", 1000, 25 * 3600);
        put(r_ + "\\Temp\\new.tmp", 500, 23 * 3600);
        put(r_ + "\\Temp\\sub\\old2.tmp", 300, 48 * 3600);
        put(r_ + "\\Temp\\future.tmp", 77, -3600);
        put(r_ + "\\Windows\\Temp\\a.log", 100);
        put(r_ + "\\Windows\\Temp\\d\\e\\b.log", 200);
        put(r_ + "\\Windows\\SoftwareDistribution\\Download\\x.cab", 4096);
        put(r_ + "\\Windows\\Prefetch\\P.pf", 10);
        put(r_ + "\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive\\r\\Report.wer", 123);
        put(r_ + "\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_256.db", 1000);
        put(r_ + "\\Local\\Microsoft\\Windows\\Explorer\\IconCache.db", 200);
        put(r_ + "\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_256.dat", 50);
        put(r_ + "\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_dir.db\\inner.db", 66);
        put(r_ + "\\Windows\\MEMORY.DMP", 999);
        put(r_ + "\\Windows\\Minidump\\m.dmp", 11);
        put(r_ + "\\Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOpt"
                 "imization\\"
                 "Cache\\c",
            12);
        put(r_ + "\\Windows\\System32\\winevt\\Logs\\Archive-Security-2026.evtx", 700);
        put(r_ + "\\Windows\\System32\\winevt\\Logs\\Security.evtx", 5000);
        put(r_ + "\\Windows\\System32\\winevt\\Logs\\old\\Archive-x.evtx", 9);
        put(r_ + "\\Local\\Microsoft\\Windows\\INetCache\\IE\\i.dat", 13);
        put(r_ + "\\Windows\\Panther\\setupact.log", 14);
#ifndef _WIN32
        // The system drive's own locations exist only on the simulated machine.
        ASSERT_TRUE(platform::set_env_var("SystemDrive", "C:").ok());
        put("C:\\$Recycle.Bin\\S-1-5-21\\$RABC.txt", 321);
        put("C:\\Windows.old\\f.dll", 5);
        put("C:\\$Windows.~BT\\Sources\\s.wim", 16);
        put("C:\\hiberfil.sys", 64);
        put("C:\\ESD\\e.esd", 15);
        // A link inside a measured folder is neither followed nor counted.
        ASSERT_EQ(::symlink(host_of(r_ + "\\Windows\\SoftwareDistribution").c_str(),
                            host_of(r_ + "\\Windows\\Temp\\link").c_str()),
                  0);
#endif
    }

    struct Run {
        ScanCategory category;
        std::vector<ScanProgressEvent> progress;
    };

    Run scan(ScanConfig config = {}, bool receiver_gone = false) {
        auto [tx, rx] = make_channel<ScanProgressEvent>();
        if (receiver_gone) rx.close();
        SystemScanner scanner;
        ScanContext ctx{config, make_cancel_flag(), "sid"};
        auto category = scanner.scan(ctx, tx);
        EXPECT_TRUE(category.ok());
        tx.release();
        Run run{std::move(category).value(), {}};
        for (;;) {
            auto m = rx.recv_timeout(std::chrono::milliseconds(0));
            if (m.status != RecvStatus::Message) break;
            run.progress.push_back(*m.message);
        }
        return run;
    }

    EnvGuard env_;
    testing::ScratchMachine machine_;
    std::string r_;
};

TEST_F(SystemScannerMachine, MeasuresTheNineteenTargetsInOrder) {
    testing::LogRecorder log;
    ScanConfig config;
    config.target_drive = "c:";
    auto run = scan(config);
    const ScanCategory& c = run.category;
    EXPECT_EQ(c.id, "system_cleanup");
    EXPECT_EQ(c.name, "System Cleanup");
    EXPECT_EQ(c.risk_level, "safe");
    EXPECT_EQ(c.icon, "system");
    EXPECT_EQ(c.description, "Windows system temp files, caches, and recycle bin");
    ASSERT_EQ(c.items.size(), 19u);

    struct Expect {
        const char* id;
        std::string path;
        uint64_t size;
        const char* risk;
        bool dir;
    };
    const std::string w = r_ + "\\Windows";
    std::vector<Expect> expected = {
        {"user-temp", r_ + "\\Temp", 1300, "safe", true},
        {"windows-temp", w + "\\Temp", 300, "safe", true},
        {"windows-update-download", w + "\\SoftwareDistribution\\Download", 4096, "safe", true},
        {"prefetch", w + "\\Prefetch", 10, "safe", true},
        {"wer-reports", r_ + "\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive", 123, "safe", true},
        {"thumbnail-cache", r_ + "\\Local\\Microsoft\\Windows\\Explorer", 1200, "safe", true},
        {"recycle-bin", "C:\\$Recycle.Bin", 321, "safe", true},
        {"windows-old", "C:\\Windows.old", 5, "high", true},
        {"windows-upgrade-temp", "C:\\$Windows.~BT", 16, "high", true},
        {"windows-upgrade-temp", "C:\\$Windows.~WS", 0, "high", true},
        {"hibernation-file", "C:\\hiberfil.sys", 64, "high", false},
        {"memory-dump", w + "\\MEMORY.DMP", 999, "medium", false},
        {"minidump", w + "\\Minidump", 11, "medium", true},
        {"delivery-optimization",
         w + "\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Ca"
             "che",
         12, "safe", true},
        {"system-event-logs", w + "\\System32\\winevt\\Logs", 700, "medium", true},
        {"inet-cache", r_ + "\\Local\\Microsoft\\Windows\\INetCache", 13, "safe", true},
        {"live-kernel-reports", w + "\\LiveKernelReports", 0, "safe", true},
        {"windows-panther", w + "\\Panther", 14, "medium", true},
        {"windows-esd", "C:\\ESD", 15, "medium", true},
    };
    uint64_t total = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const ScanItem& item = c.items[i];
        const Expect& e = expected[i];
        EXPECT_EQ(item.rule_id, e.id) << i;
        EXPECT_EQ(item.risk_level, e.risk) << e.id;
        EXPECT_EQ(item.is_directory, e.dir) << e.id;
        EXPECT_FALSE(item.last_modified) << e.id;
#ifdef _WIN32
        if (e.path.rfind("C:\\", 0) == 0) {  // the real system drive: only the shape is known
            total += item.size_bytes;
            continue;
        }
#endif
        EXPECT_EQ(item.path, e.path) << e.id;
        EXPECT_EQ(item.size_bytes, e.size) << e.id;
        total += item.size_bytes;
    }
    EXPECT_EQ(c.total_bytes, total);
    EXPECT_EQ(c.items[0].description, "User Temp（仅统计 1 天前的临时文件）: " + r_ + "\\Temp");
    EXPECT_EQ(c.items[1].description, "Windows Temp: " + w + "\\Temp");
    EXPECT_EQ(
        c.items[10].description.rfind("休眠文件（关闭休眠可释放此空间，需管理员执行 powercfg /h off）: ", 0),
        0u);
    EXPECT_TRUE(
        log.contains(log::Level::Warn, "Failed to scan directory path=" + w + "\\LiveKernelReports error="));
    EXPECT_FALSE(log.contains("Failed to scan directory path=" + w + "\\MEMORY.DMP"));
    EXPECT_TRUE(log.contains("SystemScanner: scan started (system_drive=true)"));
    EXPECT_TRUE(log.contains("[PERF] SystemScanner 扫描完成：19 个目标，总耗时 "));

    ASSERT_EQ(run.progress.size(), 19u);
    uint64_t running = 0;
    for (size_t i = 0; i < 19; ++i) {
        const auto& p = run.progress[i];
        running += c.items[i].size_bytes;
        EXPECT_EQ(p.source, "system");
        EXPECT_EQ(p.session_id, "sid");
        EXPECT_DOUBLE_EQ(p.percent, static_cast<double>(i + 1) / 19.0 * 100.0);
        EXPECT_EQ(p.scanned_items, i + 1);
        EXPECT_EQ(p.found_bytes, running);
        EXPECT_EQ(p.is_complete, i == 18);
    }
    EXPECT_EQ(run.progress[3].current_path, "Prefetch");
    EXPECT_EQ(run.progress[3].phase, "正在扫描 Prefetch...");

#ifndef _WIN32
    // Folder sizes agree with an outside count of the same files.
    for (size_t i : {1u, 2u, 3u, 4u, 12u, 13u, 15u, 17u}) {
        EXPECT_EQ(c.items[i].size_bytes, find_sum(host_of(c.items[i].path))) << c.items[i].rule_id;
    }
    EXPECT_EQ(c.items[7].size_bytes, find_sum(host_of("C:\\Windows.old")));
#endif
}

TEST_F(SystemScannerMachine, ALocationWithoutItsBaseVariableIsNotMeasured) {
    testing::LogRecorder log;
    ASSERT_TRUE(platform::unset_env_var("ProgramData").ok());
    ASSERT_TRUE(platform::set_env_var("TEMP", "").ok());
    auto run = scan();
    ASSERT_EQ(run.category.items.size(), 19u);
    EXPECT_EQ(run.category.items[0].path, "");
    EXPECT_EQ(run.category.items[0].size_bytes, 0u);
    EXPECT_EQ(run.category.items[4].path, "\\Microsoft\\Windows\\WER\\ReportArchive");
    EXPECT_EQ(run.category.items[4].size_bytes, 0u);
    EXPECT_FALSE(log.contains("Failed to scan directory path=\\Microsoft"));
    EXPECT_EQ(run.category.items[1].size_bytes, 300u);  // the others are still measured
}

TEST_F(SystemScannerMachine, AGoneReceiverStopsTheMeasuringAfterTheFirstTarget) {
    testing::LogRecorder log;
    auto run = scan({}, /*receiver_gone=*/true);
    ASSERT_EQ(run.category.items.size(), 19u);
    EXPECT_EQ(run.category.items[0].size_bytes, 1300u);
    for (size_t i = 1; i < 19; ++i) {
        EXPECT_EQ(run.category.items[i].size_bytes, 0u) << i;
        EXPECT_EQ(run.category.items[i].description.find("（"), std::string::npos);
    }
    EXPECT_EQ(run.category.items[10].description, "Hibernation File: " + run.category.items[10].path);
    EXPECT_EQ(run.category.total_bytes, 1300u);
    EXPECT_TRUE(log.contains(log::Level::Warn, "Progress channel closed, aborting system scan"));
}

TEST_F(SystemScannerMachine, AnotherDriveMeasuresOnlyItsRecycleBin) {
#ifndef _WIN32
    ASSERT_EQ(::mkdir((std::string(std::getenv("VELMORA_SIM_ROOT")) + "/D").c_str(), 0755), 0);
    put("D:\\$Recycle.Bin\\S-1\\$R1.bin", 42);
    put("D:\\$Recycle.Bin\\S-2\\$R2.bin", 8);
#endif
    ScanConfig config;
    config.target_drive = "D:";
    auto run = scan(config);
    const ScanCategory& c = run.category;
    EXPECT_EQ(c.description, "D: 回收站");
    ASSERT_EQ(c.items.size(), 1u);
    EXPECT_EQ(c.items[0].path, "D:\\$Recycle.Bin");
    EXPECT_EQ(c.items[0].description, "Recycle Bin: D:\\");
    EXPECT_EQ(c.items[0].rule_id, "recycle-bin");
    EXPECT_TRUE(c.items[0].is_directory);
    EXPECT_EQ(c.total_bytes, c.items[0].size_bytes);
#ifndef _WIN32
    EXPECT_EQ(c.items[0].size_bytes, 50u);
#endif
    ASSERT_EQ(run.progress.size(), 1u);
    EXPECT_EQ(run.progress[0].percent, 100.0);
    EXPECT_EQ(run.progress[0].current_path, "D: 回收站");
    EXPECT_EQ(run.progress[0].phase, "正在扫描 D: 回收站...");
    EXPECT_EQ(run.progress[0].scanned_items, 1u);
    EXPECT_TRUE(run.progress[0].is_complete);
}

TEST_F(SystemScannerMachine, DirSizeWithAndWithoutTrailingBackslashAndMissingFolder) {
    auto a = dir_size(r_ + "\\Windows\\Temp");
    auto b = dir_size(r_ + "\\Windows\\Temp\\");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, 300u);
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(dir_size(r_ + "\\nowhere").ok());
}

TEST(RecycleBin, AFailedQueryCountsZero) {
    testing::LogRecorder log;
    const uint64_t size = recycle_bin_size(std::string_view("not a root"));
#ifndef _WIN32  // Wine answers for any root
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(log.contains(log::Level::Warn, "SHQueryRecycleBinW failed error=0x"));
#else
    (void)size;
#endif
}

TEST(ThumbnailCacheFile, NamesTable) {
    const std::pair<const char*, bool> cases[] = {
        {"thumbcache_256.db", true}, {"iconcache_16.db", true},
        {"iconcache.db", true},      {"thumbcache_256.dat", false},
        {"ThumbCache_1.db", false},  {"xthumbcache.db", false},
        {"thumbcache", false},       {"", false},
    };
    for (auto [name, yes] : cases) EXPECT_EQ(is_thumbnail_cache_file(name), yes) << name;
}

}  // namespace
}  // namespace velmora::engine

namespace velmora::engine {
namespace {

platform::IndexRecord rec(std::string name, uint64_t number, uint64_t parent, bool dir, uint64_t size = 0) {
    platform::IndexRecord r;
    r.name = std::move(name);
    r.frn = number | (1ull << 48);
    r.parent_frn = parent == 5 ? (5ull | (5ull << 48)) : (parent | (1ull << 48));
    r.is_dir = dir;
    r.size = size;
    return r;
}

std::shared_ptr<platform::VolumeIndex> recycle_index(bool file_sizes) {
    auto index = std::make_shared<platform::VolumeIndex>();
    index->file_sizes = file_sizes;
    platform::IndexRecord root = rec(".", 5, 5, true);
    root.frn = root.parent_frn;
    index->records = {root,
                      rec("$RECYCLE.BIN", 100, 5, true),
                      rec("S-1", 101, 100, true),
                      rec("$R1.txt", 102, 101, false, 10),
                      rec("$R2.txt", 103, 100, false, 20),
                      rec("Users", 200, 5, true),
                      rec("$Recycle.Bin", 201, 200, true),  // not at the root: not a recycle bin
                      rec("x.txt", 202, 201, false, 1000),
                      rec("top.txt", 203, 5, false, 5000)};
    return index;
}

class SystemScannerIndex : public SystemScannerMachine {
protected:
    ScanCategory scan_with(VolumeIndexRef index) {
        auto [tx, rx] = make_channel<ScanProgressEvent>();
        SystemScanner scanner;
        scanner.set_volume_index(std::move(index));
        ScanContext ctx{ScanConfig{}, make_cancel_flag(), "sid"};
        auto category = scanner.scan(ctx, tx);
        EXPECT_TRUE(category.ok());
        return std::move(category).value();
    }
};

TEST_F(SystemScannerIndex, RecycleBinFromTheIndex) {
    testing::LogRecorder log;
    auto with_sizes = scan_with(recycle_index(true));
    EXPECT_EQ(with_sizes.items[6].size_bytes, 30u);
    EXPECT_TRUE(log.contains("[PERF] SystemScanner 回收站索引统计：30 字节，耗时 "));
#ifndef _WIN32
    // Without stored sizes: the lengths of the files behind the records.
    put("C:\\$Recycle.Bin\\S-1\\$R1.txt", 33);
    put("C:\\$Recycle.Bin\\$R2.txt", 44);
    auto without_sizes = scan_with(recycle_index(false));
    EXPECT_EQ(without_sizes.items[6].size_bytes, 33u + 44u);
#endif
    auto empty = scan_with(std::make_shared<platform::VolumeIndex>());
    EXPECT_TRUE(log.contains(log::Level::Warn, "SystemScanner: 索引回收站统计不可用，回退 Shell API"));
#ifndef _WIN32
    EXPECT_EQ(empty.items[6].size_bytes, 321u + 33u + 44u);  // the drive's own recycle bin
#endif
}

}  // namespace
}  // namespace velmora::engine
