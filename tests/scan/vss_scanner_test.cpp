#include "engine/scan/vss_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "engine/scan/system_tool_settings.h"
#include "support/canned_tool.h"
#include "support/event_recorder.h"

namespace velmora::engine {
namespace {

// 15.681 GB and 20.2 GB, each to the byte.
constexpr uint64_t kEnglishUsed = 16837345542ull;
constexpr uint64_t kChineseUsed = 21689584845ull;

class VssScan : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = system_tool_settings();
        auto s = saved_;
        s.poll = std::chrono::milliseconds(20);
        s.vss_timeout = std::chrono::seconds(30);
        set_system_tool_settings(s);
    }
    void TearDown() override { set_system_tool_settings(saved_); }

    std::string fixture(const char* name) {
        auto bytes = testing::tool_fixture(name);
        EXPECT_TRUE(bytes) << name;
        return bytes ? *bytes : std::string();
    }

    // vssadmin answering "list shadows" and "list shadowstorage" from the given transcripts.
    std::string install_vssadmin(const char* shadows, int shadows_exit, const char* storage, int storage_exit,
                                 long shadows_sleep_ms = 0) {
        testing::CannedBehaviour b;
        b.exit_code = 1;
        b.cases = {{"list shadows /for=C:", fixture(shadows), "", shadows_exit, shadows_sleep_ms, 0, {}},
                   {"list shadowstorage /for=C:", fixture(storage), "", storage_exit, 0, 0, {}}};
        auto tool = testing::install_canned_tool("vssadmin.exe", b);
        EXPECT_TRUE(tool) << tool.error().full_text();
        return tool ? *tool : std::string();
    }

    Result<ScanCategory> scan(const std::string& drive = "C:", CancelFlag cancel = make_cancel_flag()) {
        auto [tx, rx] = make_channel<ScanProgressEvent>();
        ScanContext context;
        context.config.target_drive = drive;
        context.cancel = std::move(cancel);
        context.session_id = "sess";
        VssScanner scanner;
        auto category = scanner.scan(context, tx);
        tx.release();
        progress.clear();
        for (auto r = rx.recv_timeout(std::chrono::milliseconds(0)); r.message;
             r = rx.recv_timeout(std::chrono::milliseconds(0)))
            progress.push_back(std::move(*r.message));
        return category;
    }

    testing::ToolMachine machine_;
    SystemToolSettings saved_;
    std::vector<ScanProgressEvent> progress;
};

TEST_F(VssScan, CountsCopiesAndReadsTheStorageTheyUse) {
    struct Case {
        const char* name;
        const char* shadows;
        const char* storage;
        uint64_t total;
        const char* description;  // of the one finding; none when there is none
    };
    const Case cases[] = {
        {"three copies", "vss-shadows-en-3.txt", "vss-shadowstorage-en.txt", kEnglishUsed,
         "共 3 个还原点，将删除较旧的 2 个并保留最新 1 个（释放空间且保留还原能力）"},
        {"chinese", "vss-shadows-zh-3-guessed.txt", "vss-shadowstorage-zh.txt", kChineseUsed,
         "共 3 个还原点，将删除较旧的 2 个并保留最新 1 个（释放空间且保留还原能力）"},
        {"one copy: the newest is kept", "vss-shadows-en-1.txt", "vss-shadowstorage-en.txt", kEnglishUsed,
         nullptr},
    };
    for (const auto& c : cases) {
        const std::string tool = install_vssadmin(c.shadows, 0, c.storage, 0);
        auto category = scan();
        ASSERT_TRUE(category) << c.name;
        EXPECT_EQ(category->id, "vss_shadows");
        EXPECT_EQ(category->total_bytes, c.total) << c.name;
        if (c.description) {
            ASSERT_EQ(category->items.size(), 1u) << c.name;
            const ScanItem& item = category->items[0];
            EXPECT_EQ(item, (ScanItem{"C:\\System Volume Information", c.total, "medium", "vss-delete-old",
                                      c.description, std::nullopt, false}))
                << c.name;
        } else {
            EXPECT_TRUE(category->items.empty()) << c.name;
        }
        const std::vector<std::vector<std::string>> runs = {{"list", "shadows", "/for=C:"},
                                                            {"list", "shadowstorage", "/for=C:"}};
        EXPECT_EQ(testing::canned_tool_runs(tool), runs) << c.name;
        ASSERT_EQ(progress.size(), 2u);
        EXPECT_EQ(to_json(progress[1]),
                  to_json(ScanProgressEvent{"vss", "sess", 100.0, "", c.description ? 1u : 0u, c.total,
                                            "系统还原点扫描完成", true}));
    }
}

TEST_F(VssScan, FailuresLeaveTheCategoryEmpty) {
    struct Case {
        const char* name;
        const char* shadows;
        int shadows_exit;
        const char* storage;
        int storage_exit;
        size_t runs;
        const char* warning;
    };
    const Case cases[] = {
        {"no copies: the storage is not asked", "vss-none-en.txt", 0, "vss-shadowstorage-en.txt", 0, 1,
         nullptr},
        {"listing refused", "vss-none-en.txt", 2, "vss-shadowstorage-en.txt", 0, 1,
         "VssScanner: vssadmin 返回非零退出码 exit code: 2"},
        {"storage refused", "vss-shadows-en-3.txt", 0, "vss-none-en.txt", 2, 2,
         "VssScanner: vssadmin list shadowstorage 返回非零退出码 exit code: 2"},
        {"storage without a used line", "vss-shadows-en-3.txt", 0, "vss-none-en.txt", 0, 2,
         "VssScanner: vssadmin list shadowstorage 输出中未找到已用空间"},
    };
    for (const auto& c : cases) {
        testing::LogRecorder log;
        const std::string tool = install_vssadmin(c.shadows, c.shadows_exit, c.storage, c.storage_exit);
        auto category = scan();
        ASSERT_TRUE(category) << c.name;
        EXPECT_TRUE(category->items.empty()) << c.name;
        EXPECT_EQ(category->total_bytes, 0u) << c.name;
        EXPECT_EQ(testing::canned_tool_runs(tool).size(), c.runs) << c.name;
        if (c.warning) EXPECT_TRUE(log.contains(log::Level::Warn, c.warning)) << c.name;
    }
}

TEST_F(VssScan, AToolPrintingForEverIsEndedAndTheCategoryLeftEmpty) {
    const std::string listing = fixture("vss-shadows-en-3.txt");
    struct Case {
        const char* name;
        testing::CannedCase shadows, storage;
        const char* warning;
    };
    const Case cases[] = {
        {"the listing",
         {"list shadows /for=C:", listing, "", 0, 0, 60000, {}, -1},
         {"list shadowstorage /for=C:", fixture("vss-shadowstorage-en.txt"), "", 0, 0, 0, {}},
         "VssScanner: vssadmin 输出超过 16 MiB，已终止"},
        {"the storage, on standard error",
         {"list shadows /for=C:", listing, "", 0, 0, 0, {}},
         {"list shadowstorage /for=C:", "", std::string(1 << 20, 'e'), 0, 0, 0, {}, -1},
         "VssScanner: vssadmin list shadowstorage 输出超过 16 MiB，已终止"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CannedBehaviour b;
        b.exit_code = 1;
        b.cases = {c.shadows, c.storage};
        auto tool = testing::install_canned_tool("vssadmin.exe", b);
        ASSERT_TRUE(tool);
        testing::LogRecorder log;
        auto category = scan();
        ASSERT_TRUE(category);
        EXPECT_TRUE(category->items.empty());
        EXPECT_EQ(category->total_bytes, 0u);
        EXPECT_TRUE(log.contains(log::Level::Warn, c.warning));
        if (c.shadows.repeat < 0) {
            const long child = testing::canned_tool_child_pid(*tool);
            ASSERT_GT(child, 0);
            EXPECT_TRUE(testing::wait_process_gone(child, std::chrono::seconds(20)));
        }
    }
}

TEST_F(VssScan, AFigureLargerThanTheDriveIsDropped) {
    testing::LogRecorder log;
    testing::CannedBehaviour b;
    b.exit_code = 1;
    b.cases = {{"list shadows /for=C:", fixture("vss-shadows-en-3.txt"), "", 0, 0, 0, {}},
               {"list shadowstorage /for=C:",
                "   Used Shadow Copy Storage space: 99999999999 TB (4%)\r\n"
                "   Maximum Shadow Copy Storage space: UNBOUNDED (100%)\r\n",
                "",
                0,
                0,
                0,
                {}}};
    ASSERT_TRUE(testing::install_canned_tool("vssadmin.exe", b));
    auto category = scan();
    ASSERT_TRUE(category);
    EXPECT_TRUE(category->items.empty());
    EXPECT_EQ(category->total_bytes, 0u);
    bool warned = false;
    for (const auto& line : log.lines())
        warned |=
            line.level == log::Level::Warn &&
            line.message.starts_with("VssScanner: 卷影副本占用 18446744073709551615 bytes 超过 C 盘总容量 ");
    EXPECT_TRUE(warned);
}

// The scan waits for vssadmin: a cancel ends the run (and what it started) at the next poll, and
// the storage is not asked; a cancel that came first starts nothing.
TEST_F(VssScan, ACancelEndsTheListing) {
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "cancelled before" : "cancelled while listing");
        testing::LogRecorder log;
        testing::CannedBehaviour b;
        b.exit_code = 1;
        b.cases = {{"list shadows /for=C:", fixture("vss-shadows-en-3.txt"), "", 0, 60000, 60000, {}},
                   {"list shadowstorage /for=C:", fixture("vss-shadowstorage-en.txt"), "", 0, 0, 0, {}}};
        auto tool = testing::install_canned_tool("vssadmin.exe", b);
        ASSERT_TRUE(tool);
        CancelFlag cancel = make_cancel_flag();
        if (before) cancel->store(true);
        std::optional<Result<ScanCategory>> category;
        std::thread scanning([&] { category.emplace(scan("C:", cancel)); });
        long child = 0;
        if (!before) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while ((child = testing::canned_tool_child_pid(*tool)) <= 0 &&
                   std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_GT(child, 0);
            cancel->store(true);
        }
        scanning.join();
        ASSERT_TRUE(category && *category);
        EXPECT_TRUE((*category)->items.empty());
        EXPECT_EQ(testing::canned_tool_runs(*tool).size(), before ? 0u : 1u);
        EXPECT_FALSE(log.contains(log::Level::Warn, "超时"));
        EXPECT_EQ(log.contains(log::Level::Info, "VssScanner: vssadmin 已随扫描取消终止"), !before);
        if (child > 0) EXPECT_TRUE(testing::wait_process_gone(child, std::chrono::seconds(20)));
    }
}

TEST_F(VssScan, SlowListingIsKilledAndOtherDrivesAreNotScanned) {
    auto s = system_tool_settings();
    s.vss_timeout = std::chrono::seconds(1);
    set_system_tool_settings(s);
    testing::LogRecorder log;
    install_vssadmin("vss-shadows-en-3.txt", 0, "vss-shadowstorage-en.txt", 0, 60000);
    auto category = scan();
    ASSERT_TRUE(category);
    EXPECT_TRUE(category->items.empty());
    EXPECT_TRUE(log.contains(log::Level::Warn, "VssScanner: vssadmin 超时（1s），终止进程"));

    auto other = scan("D:");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->description, "系统还原点/卷影副本（仅C盘模式启用）");
    EXPECT_TRUE(progress.empty());
}

}  // namespace
}  // namespace velmora::engine
