#include "services/analytics.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "services/toml_key_paths.h"
#include "support/event_recorder.h"
#include "support/scratch_machine.h"

namespace velmora::services {
namespace {

TEST(EventName, ValidationTable) {
    const std::pair<std::string, bool> cases[] = {
        {"scan_started", true},
        {"a", true},
        {"a1_b2", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"Scan_started", false},
        {"scan_Started", false},
        {"1scan", false},
        {"_scan", false},
        {"scan-started", false},
        {"scan started", false},
        {"扫描", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(validate_event_name(name), valid) << name;
}

TEST(EventRequest, FieldsInOrderAndMetaOnlyWhenGiven) {
    EXPECT_EQ(track_event_request("id", "scan_started", std::nullopt).dump(),
              R"({"device_id":"id","event":"scan_started","client_version":"1.1.0"})");
    Json meta = Json::object();
    meta["b"] = 1;
    EXPECT_EQ(track_event_request("id", "x", meta).dump(),
              R"({"device_id":"id","event":"x","client_version":"1.1.0","meta":{"b":1}})");
}

TEST(Uuid, Version4HyphenatedLowerCaseAndRandom) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        for (size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[p], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(AppConfigText, DefaultFormAndRoundTrip) {
    AppConfig config;
    config.device_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(
        serialize_app_config(config),
        "exclude_paths = []\nui_theme = \"light\"\ndevice_id = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n");
    config.exclude_paths = {"C:\\a \"b\"", "D:\\"};
    config.last_scan_time = "2026-01-01T00:00:00Z";
    auto back = parse_app_config(serialize_app_config(config));
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_EQ(back->exclude_paths, config.exclude_paths);
    EXPECT_EQ(back->last_scan_time, config.last_scan_time);
    EXPECT_EQ(back->device_id, config.device_id);
}

TEST(AppConfigText, ReadingRules) {
    auto only_id = parse_app_config("device_id = \"abc\"\n");
    ASSERT_TRUE(only_id.ok());
    EXPECT_EQ(only_id->device_id, "abc");
    EXPECT_EQ(only_id->ui_theme, "light");
    EXPECT_TRUE(only_id->exclude_paths.empty());
    EXPECT_FALSE(only_id->last_scan_time);

    auto extra = parse_app_config("device_id = \"abc\"\nwindow_width = 3\n[other]\nx = 1\n");
    ASSERT_TRUE(extra.ok());
    EXPECT_EQ(extra->device_id, "abc");

    // Without a device id every read makes a new one.
    auto a = parse_app_config("ui_theme = \"dark\"\n");
    auto b = parse_app_config("ui_theme = \"dark\"\n");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->ui_theme, "dark");
    EXPECT_NE(a->device_id, b->device_id);
    EXPECT_EQ(a->device_id.size(), 36u);

    for (const char* bad : {"ui_theme = 5\n", "device_id = \"a\"\ndevice_id = \"b\"\n",
                            "exclude_paths = \"C:\"\n", "exclude_paths = [1]\n", "last_scan_time = true\n",
                            "device_id = \n", "not toml at all", "device_id = [\"x\"]\n"}) {
        EXPECT_FALSE(parse_app_config(bad).ok()) << bad;
    }
}

std::string repeated(std::string_view part, size_t count, std::string_view separator = ".") {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += separator;
        out += part;
    }
    return out;
}

TEST(SettingsKeyPaths, LongestPathOfEachForm) {
    struct Case {
        std::string text;
        size_t longest;
    };
    const Case cases[] = {
        {"", 0},
        {"device_id = \"a.b.c\"\n", 1},
        {"a.b.c = 1\n", 3},
        {"a . b . c = 1\n", 3},
        {"\"a.b.c\".d = 1\n'x.y' = 2\n", 2},
        {"\"a\\\".b\" = 1\n", 1},
        {"[a.b.c.d]\nx = 1\n", 4},
        {"[[a.\"b.c\".d]]\n", 3},
        {"[a] # c.d.e.f\n", 1},
        {"x = { a.b.c = 1, d = { e.f.g.h = 2 } }\n", 4},
        {"x = [ { a.b = 1 }, 2.5, \"c.d\" ]\n", 2},
        // A dot inside a value, a multi-line string or a comment is no key.
        {"x = 1.5\ny = \"\"\"\na.b.c.d = 1\n\"\"\"\nz = '''\ne.f.g = 1'''\n# h.i.j.k\n", 1},
        {"x = [\n  1,\n  2,\n]\na.b = 3\n", 2},
        {repeated("k", 9) + " = 1\n", 9},
        {"[" + repeated("t", 50000) + "]\n", 50000},
        {repeated("k", 50000) + " = 1\n", 50000},
        {"a = " + std::string(100000, '[') + "\n", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(longest_toml_key_path(c.text), c.longest) << c.text.substr(0, 80);
}

// LOCALAPPDATA inside a scratch folder of the test's own.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::env_var("LOCALAPPDATA").ok() ? std::optional(*platform::env_var("LOCALAPPDATA"))
                                                        : std::nullopt;
        local_ = machine_.path("Local");
        ASSERT_TRUE(platform::create_directories(local_).ok());
        ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", local_).ok());
    }
    void TearDown() override {
        (void)(saved_ ? platform::set_env_var("LOCALAPPDATA", *saved_)
                      : platform::unset_env_var("LOCALAPPDATA"));
    }
    std::string dir() const { return local_ + "\\Velmora"; }
    std::string file() const { return dir() + "\\config.toml"; }
    std::string contents() const { return platform::read_file(file()).value_or("<missing>"); }
    void write(const std::string& text) {
        ASSERT_TRUE(platform::create_directories(dir()).ok());
        ASSERT_TRUE(platform::write_file(file(), text).ok());
    }
    testing::ScratchMachine machine_;
    std::string local_;
    std::optional<std::string> saved_;
};

TEST_F(SettingsFile, FirstUseCreatesTheDefaultFileAndLaterUsesKeepTheId) {
    auto first = load_or_create_app_config();
    ASSERT_TRUE(first.ok()) << first.error().full_text();
    EXPECT_EQ(contents(),
              "exclude_paths = []\nui_theme = \"light\"\ndevice_id = \"" + first->device_id + "\"\n");
    auto second = load_or_create_app_config();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->device_id, first->device_id);
    // Nothing else is left in the folder (no temporary files).
    auto entries = platform::list_directory(dir());
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "config.toml");
}

TEST_F(SettingsFile, ConcurrentFirstUsesAgreeOnOneId) {
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, i] {
            auto c = load_or_create_app_config();
            if (c) ids[i] = c->device_id;
        });
    for (auto& t : threads) t.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_NE(contents().find(ids[0]), std::string::npos);
}

TEST_F(SettingsFile, ExistingFileIsReadAndNeverRewritten) {
    write("device_id = \"kept\"\nextra = 1\n");
    auto c = load_or_create_app_config();
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->device_id, "kept");
    EXPECT_EQ(contents(), "device_id = \"kept\"\nextra = 1\n");

    write("ui_theme = \"dark\"\n");
    auto a = load_or_create_app_config();
    auto b = load_or_create_app_config();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->device_id, b->device_id);
    EXPECT_EQ(contents(), "ui_theme = \"dark\"\n");
}

TEST_F(SettingsFile, Errors) {
    // Each case prepares the folder, then the read fails with the text that begins so.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { write("ui_theme = 5\n"); }, "解析配置文件 " + file() + " 失败: "},
        {[&] { write("ui_theme = \"\xff\xfe\"\n"); },
         "读取配置文件 " + file() + " 失败: 文件内容不是有效的 UTF-8 文本"},
        // "Velmora" is a file: the folder counts as present, the default file cannot be written.
        {[&] { ASSERT_TRUE(platform::write_file(dir(), "x").ok()); },
         "写入默认配置文件 " + file() + " 失败: "},
    };
    for (const auto& [prepare, prefix] : cases) {
        (void)platform::remove_file(file());
        (void)platform::remove_directory(dir());
        (void)platform::remove_file(dir());
        prepare();
        auto bad = load_or_create_app_config();
        ASSERT_FALSE(bad.ok()) << prefix;
        EXPECT_EQ(bad.error().message().rfind(prefix, 0), 0u) << bad.error().message();
    }

    ASSERT_TRUE(platform::unset_env_var("LOCALAPPDATA").ok());
    auto missing = load_or_create_app_config();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "无法获取 LOCALAPPDATA 环境变量，请确认运行在 Windows 平台上");
}

TEST_F(SettingsFile, KeyPathsDeeperThanEightAreRefusedBeforeParsing) {
    struct Case {
        std::string text;
        bool read;
    };
    const Case cases[] = {
        {repeated("k", 8) + " = 1\ndevice_id = \"kept\"\n", true},
        {"[" + repeated("t", 8) + "]\n", true},
        {repeated("k", 9) + " = 1\n", false},
        {repeated("k", 50000) + " = 1\n", false},
        {"[" + repeated("t", 50000) + "]\nx = 1\n", false},
        {"[[" + repeated("t", 50000) + "]]\n", false},
        {"a = { " + repeated("k", 50000) + " = 1 }\n", false},
    };
    for (const auto& c : cases) {
        write(c.text);
        testing::LogRecorder log;
        auto config = load_or_create_app_config();
        EXPECT_EQ(config.ok(), c.read) << c.text.substr(0, 40);
        EXPECT_EQ(log.contains(log::Level::Warn, "配置文件键路径过深，已忽略 path=" + file()), !c.read);
        if (!c.read) {
            EXPECT_EQ(config.error().message(), "解析配置文件 " + file() + " 失败: 键路径超过 8 层");
            // The event is dropped as for any unreadable file, and the file is left alone.
            track_event("scan_started");
            EXPECT_TRUE(log.contains(log::Level::Warn,
                                     "[analytics] 读取设备标识失败，放弃埋点上报 error=解析配置文件"));
            EXPECT_EQ(contents(), c.text);
        }
    }
}

TEST_F(SettingsFile, ABadFileDropsTheEventWithAWarning) {
    testing::LogRecorder log;
    write("ui_theme = 5\n");
    track_event("scan_started");
    EXPECT_TRUE(
        log.contains(log::Level::Warn, "[analytics] 读取设备标识失败，放弃埋点上报 error=解析配置文件"));
    EXPECT_TRUE(wait_for_pending_events(std::chrono::seconds(10)));
}

TEST(EventsUrl, BaseFromTheEnvironmentWithTrailingSlashesCut) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/v1/events"},
        {"http://127.0.0.1:8080///", "http://127.0.0.1:8080/api/v1/events"},
        {"http://h/base/", "http://h/base/api/v1/events"},
        {"", "/api/v1/events"},
        {"/", "/api/v1/events"},
    };
    for (auto [base, url] : cases) {
        ASSERT_TRUE(platform::set_env_var("VELMORA_API_BASE_URL", base).ok());
        EXPECT_EQ(events_url(), url) << base;
    }
    ASSERT_TRUE(platform::unset_env_var("VELMORA_API_BASE_URL").ok());
    std::string built_in = events_url();
    EXPECT_EQ(built_in.rfind("https://", 0), 0u);
    EXPECT_EQ(built_in.substr(built_in.size() - 14), "/api/v1/events");
}

}  // namespace
}  // namespace velmora::services
