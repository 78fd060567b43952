// Release, loading and the rule-version record on fixture machines.
#include "services/rule_update.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "engine/rules/builtin_rules.h"
#include "log_capture_support.h"
#include "plant_on_open_support.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "scoped_env_support.h"
#include "services/history.h"
#include "sqlite_query_support.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"

namespace velmora::services {
namespace {

using log::Level;
using Rows = std::vector<std::vector<std::string>>;

// One rule as YAML; `paths` is the YAML value of the key.
std::string rule_yaml(const std::string& id, const std::string& paths = "[\"%TEMP%\"]") {
    return "  - id: \"" + id + "\"\n    name: n\n    category: app_cache\n    paths: " + paths +
           "\n    risk_level: safe\n    description: d\n";
}

std::string library_yaml(int good, int broken) {
    std::string text = "version: \"9.9\"\nupdated_at: now\nrules:\n";
    for (int i = 0; i < good; ++i) text += rule_yaml("g" + std::to_string(i));
    for (int i = 0; i < broken; ++i) text += rule_yaml("b" + std::to_string(i), "[]");
    return text;
}

class RuleLoad : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = machine_.path("Users\\u\\AppData\\Local");
        ASSERT_TRUE(platform::create_directories(local_).ok());
        env_.set("LOCALAPPDATA", local_);
        auto service = RuleUpdateService::create();
        ASSERT_TRUE(service.ok()) << service.error().full_text();
        service_ = std::make_unique<RuleUpdateService>(std::move(*service));
        rules_dir_ = local_ + "\\Velmora\\rules";
        file_ = rules_dir_ + "\\rules_v1.0.0.yaml";
        db_ = local_ + "\\Velmora\\history.db";
    }

    std::string read(const std::string& path) {
        auto bytes = platform::read_file(path);
        EXPECT_TRUE(bytes.ok()) << path;
        return bytes.ok() ? *bytes : std::string();
    }

    void write_user_file(const std::string& text) {
        ASSERT_TRUE(platform::create_directories(rules_dir_).ok());
        ASSERT_TRUE(platform::write_file(file_, text).ok());
    }

    std::string load_error() {
        auto engine = service_->load_rule_engine();
        EXPECT_FALSE(engine.ok());
        return engine.ok() ? std::string() : engine.error().full_text();
    }

    testing::ScratchMachine machine_;
    testing::ScopedEnv env_;
    std::unique_ptr<RuleUpdateService> service_;
    std::string local_, rules_dir_, file_, db_;
};

TEST_F(RuleLoad, ServicePathsAndNothingCreated) {
    EXPECT_EQ(service_->rules_dir(), rules_dir_);
    EXPECT_EQ(service_->db_path(), db_);
    EXPECT_EQ(service_->rules_file(), file_);
    EXPECT_FALSE(platform::exists(local_ + "\\Velmora"));
}

TEST_F(RuleLoad, FirstRunReleasesVerifiesAndRecords) {
    testing::LogCapture capture;
    auto engine = service_->load_rule_engine();
    ASSERT_TRUE(engine.ok()) << engine.error().full_text();
    EXPECT_EQ((*engine)->rules().size(), 389u);
    EXPECT_EQ((*engine)->version(), "2.1.0");
    EXPECT_EQ((*engine)->updated_at(), "2026-09-05T23:00:00+08:00");

    const std::string builtin(engine::builtin_rules_text());
    EXPECT_EQ(read(file_), builtin);  // byte for byte, comments included
    auto entries = platform::list_directory(rules_dir_);
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);  // no temporary file left behind
    EXPECT_EQ((*entries)[0].name, "rules_v1.0.0.yaml");

    const Rows row = testing::query_rows(db_, "SELECT id, version, checksum FROM rule_version");
    EXPECT_EQ(row, (Rows{{"1", "2.1.0", sha256_hex(builtin)}}));
    EXPECT_EQ(testing::query_rows(db_, "PRAGMA journal_mode"), Rows{{"wal"}});

    const auto sha = sha256_hex(builtin);
    EXPECT_EQ(capture.lines(Level::Info), (std::vector<std::string>{
                                              "已创建规则目录 path=" + rules_dir_,
                                              "首次启动，释放内嵌规则文件 path=" + file_,
                                              "规则文件释放成功 path=" + file_,
                                              "开始加载本地规则文件 path=" + file_,
                                              "规则库加载成功: 规则数=389 version=2.1.0 path=" + file_,
                                              "规则引擎初始化完成: 规则数=389 version=2.1.0",
                                              "数据库初始化完成 path=" + db_,
                                              "规则版本已记录 version=2.1.0 checksum=" + sha,
                                          }));
    EXPECT_TRUE(capture.messages(Level::Warn).empty());
}

TEST_F(RuleLoad, SecondLoadWritesNoRuleFileAndReplacesTheRow) {
    ASSERT_TRUE(service_->load_rule_engine().ok());
    const platform::FileTime old_time{1000000000, 0};
    ASSERT_TRUE(platform::set_modified_time(file_, old_time).ok());
    testing::execute_sql(db_, "UPDATE rule_version SET updated_at = '2000-01-01 00:00:00'");

    testing::LogCapture capture;
    ASSERT_TRUE(service_->load_rule_engine().ok());
    auto info = platform::metadata(file_);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->modified, old_time);  // not rewritten
    for (const auto& m : capture.messages(Level::Info)) EXPECT_EQ(m.find("释放"), std::string::npos) << m;
    const Rows rows = testing::query_rows(db_, "SELECT id, updated_at FROM rule_version");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0][1], "2000-01-01 00:00:00");
}

TEST_F(RuleLoad, UserEditedFileIsUsedAsItIs) {
    const std::string edited = "# 用户修改\n" + library_yaml(2, 0);
    write_user_file(edited);
    auto engine = service_->load_rule_engine();
    ASSERT_TRUE(engine.ok()) << engine.error().full_text();
    EXPECT_EQ((*engine)->rules().size(), 2u);
    EXPECT_EQ(read(file_), edited);
    EXPECT_EQ(testing::query_rows(db_, "SELECT version, checksum FROM rule_version"),
              (Rows{{"9.9", sha256_hex(edited)}}));
}

// A rule file that cannot be read as a library (a broken line, not UTF-8, failing validation)
// would fail every scan and clean: it is kept under another name, the built-in library comes
// back and the load goes on.
TEST_F(RuleLoad, ADamagedRuleFileIsKeptAsideAndTheBuiltInLibraryComesBack) {
    std::string broken_line(engine::builtin_rules_text());
    broken_line.insert(broken_line.find("rules:\n") + 7, "  - id: [unclosed\n");
    struct Case {
        const char* name;
        std::string text;
        bool names_taken;  // "….damaged-<now>" is already there: "_2" is used
    };
    const std::vector<Case> cases = {
        {"a new user's edit", "version: [unclosed\n", false},
        {"a broken line", broken_line, true},
        {"not UTF-8", "version: \"\xff\xfe\"\n", false},
        {"more than a tenth of the rules fail", library_yaml(8, 2), false},
        {"blank version", "version: \"   \"\nupdated_at: x\nrules: []\n", false},
        {"no rules", "version: \"1\"\nupdated_at: x\nrules: []\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::remove_tree(rules_dir_);
        write_user_file(c.text);
        const int64_t now = platform::unix_time_of(platform::now()).seconds;
        if (c.names_taken)
            for (int64_t t = now - 1; t < now + 30; ++t)
                testing::make_file(file_ + ".damaged-" + std::to_string(t), "old");
        testing::LogCapture capture;
        auto engine = service_->load_rule_engine();
        ASSERT_TRUE(engine.ok()) << engine.error().full_text();
        EXPECT_EQ((*engine)->rules().size(), 389u);
        EXPECT_EQ(read(file_), engine::builtin_rules_text());

        const auto warnings = capture.lines(Level::Warn);
        ASSERT_EQ(warnings.size(), 1u);
        const std::string prefix = "规则文件损坏，已另存并恢复内置规则库 path=" + file_ + ".damaged-";
        ASSERT_EQ(warnings[0].rfind(prefix, 0), 0u) << warnings[0];
        const size_t start = warnings[0].find("path=") + 5;
        const std::string kept = warnings[0].substr(start, warnings[0].find(" error=") - start);
        EXPECT_EQ(read(kept), c.text);
        EXPECT_TRUE(std::regex_match(kept.substr(file_.size()),
                                     std::regex(c.names_taken ? R"(\.damaged-\d+_2)" : R"(\.damaged-\d+)")))
            << kept;
        EXPECT_EQ(testing::query_rows(db_, "SELECT version, checksum FROM rule_version"),
                  (Rows{{"2.1.0", sha256_hex(engine::builtin_rules_text())}}));
    }
}

// Links planted at the rule file at the moment it is read: nothing is read through them (the
// other file's checksum would go into the history), the other file stays, the next load works.
TEST_F(RuleLoad, LinksPlantedAsTheRuleFileIsReadLeadNowhere) {
    const std::string foreign = machine_.path("alice\\rules.yaml");
    const std::string foreign_text = library_yaml(3, 0);
    testing::make_file(foreign, foreign_text);
    const std::string builtin_sum = sha256_hex(engine::builtin_rules_text());
    for (bool hard : {true, false}) {  // a link Wine acts on as its target goes last: it stays
        SCOPED_TRACE(hard ? "hard link" : "link");
        ASSERT_TRUE(service_->load_rule_engine().ok());
        Result<std::shared_ptr<const engine::RuleEngine>> attacked = Error("not loaded");
        {
            testing::PlantOnOpen plant(file_, foreign, hard);
            attacked = service_->load_rule_engine();
            if (plant.failed()) GTEST_SKIP() << "this lane cannot make the link";
            ASSERT_TRUE(plant.planted());
        }
        ASSERT_FALSE(attacked.ok());
        EXPECT_NE(attacked.error().full_text().find("应用数据文件是链接且无法移除: " + file_),
                  std::string::npos)
            << attacked.error().full_text();
        EXPECT_EQ(read(foreign), foreign_text);
        EXPECT_EQ(testing::query_rows(db_, "SELECT checksum FROM rule_version"), Rows{{builtin_sum}});
        if (!hard && testing::links_act_as_targets()) continue;  // such a link can only be refused

        auto again = service_->load_rule_engine();
        ASSERT_TRUE(again.ok()) << again.error().full_text();
        EXPECT_EQ((*again)->rules().size(), 389u);
        EXPECT_EQ(read(foreign), foreign_text);
    }
}

TEST_F(RuleLoad, AFolderWhereTheRuleFileShouldBeIsClearedAndTheRulesReleased) {
    // It would fail every load until removed by hand: an empty folder goes, the built-in rules come back.
    ASSERT_TRUE(platform::create_directories(file_).ok());
    {
        testing::LogCapture capture;
        auto engine = service_->load_rule_engine();
        ASSERT_TRUE(engine.ok()) << engine.error().full_text();
        EXPECT_EQ(capture.lines(Level::Warn),
                  std::vector<std::string>{"规则文件路径是一个空文件夹，已移除 path=" + file_});
    }
    EXPECT_EQ(read(file_), engine::builtin_rules_text());
}

TEST_F(RuleLoad, ARuleFileWithASecondNameIsRenamedAsideAndTheOtherFileStays) {
    // A hard link at the rules path to someone else's file: the program's writes never reach it.
    const std::string foreign_path = machine_.path("alice.yaml");
    testing::make_file(foreign_path, "version: \"alice\"\n");
    ASSERT_TRUE(platform::create_directories(rules_dir_).ok());
    if (!testing::make_hard_link(file_, foreign_path)) GTEST_SKIP() << "this lane cannot make hard links";
    testing::LogCapture capture;
    auto engine = service_->load_rule_engine();
    ASSERT_TRUE(engine.ok()) << engine.error().full_text();
    EXPECT_EQ(read(file_), engine::builtin_rules_text());
    EXPECT_EQ(read(foreign_path), "version: \"alice\"\n");
    const auto warnings = capture.messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("应用数据文件有多个名称（硬链接），已改名为: " + file_ + ".aside-", 0), 0u)
        << warnings[0];
}

TEST_F(RuleLoad, ATenthOfTheRulesFailingStillLoads) {
    write_user_file(library_yaml(9, 1));  // exactly 10 %: loads, with the warning
    {
        testing::LogCapture capture;
        auto engine = service_->load_rule_engine();
        ASSERT_TRUE(engine.ok()) << engine.error().full_text();
        EXPECT_EQ((*engine)->rules().size(), 10u);  // the failing rule stays in the library
        EXPECT_EQ(capture.lines(Level::Warn),
                  std::vector<std::string>{"规则校验警告 error=规则 'b0' 的 paths 列表不能为空"});
    }
}

TEST_F(RuleLoad, ADamagedHistoryDatabaseIsMadeAfreshAndTheLoadGoesOn) {
    ASSERT_TRUE(platform::create_directories(local_ + "\\Velmora").ok());
    testing::make_file(db_, std::string(2048, 'x'));  // garbage
    auto service = RuleUpdateService::create();
    ASSERT_TRUE(service.ok());
    auto engine = service->load_rule_engine();
    ASSERT_TRUE(engine.ok()) << engine.error().full_text();
    EXPECT_TRUE(platform::is_regular_file(db_));

    ASSERT_TRUE(platform::remove_file(db_).ok());
    ASSERT_TRUE(platform::create_directories(db_).ok());  // a folder named history.db
    engine = service->load_rule_engine();
    ASSERT_TRUE(engine.ok()) << engine.error().full_text();
    EXPECT_TRUE(platform::is_regular_file(db_));
}

TEST_F(RuleLoad, FolderProblems) {
    // The rules folder cannot be made: a file stands in its way.
    testing::make_file(local_ + "\\Velmora");
    std::string error = load_error();
    EXPECT_EQ(error.rfind("创建规则目录失败: " + rules_dir_ + ": ", 0), 0u) << error;
}

TEST_F(RuleLoad, LocalAppDataMissing) {
    env_.unset("LOCALAPPDATA");
    auto service = RuleUpdateService::create();
    ASSERT_FALSE(service.ok());
    EXPECT_EQ(service.error().message(), "环境变量 LOCALAPPDATA 未设置，无法确定应用数据目录");
    ASSERT_EQ(service.error().causes().size(), 1u);
    EXPECT_FALSE(service.error().causes()[0].empty());
    EXPECT_FALSE(platform::exists(local_ + "\\Velmora"));

    // A service made earlier still loads; only the record needs the variable again.
    const std::string error = load_error();
    EXPECT_EQ(
        error.rfind("初始化 HistoryService 失败: 环境变量 LOCALAPPDATA 未设置，无法确定应用数据目录", 0), 0u)
        << error;
}

TEST_F(RuleLoad, VerifiedWriteLeavesNothingOnMismatch) {
    ASSERT_TRUE(platform::create_directories(rules_dir_).ok());
    const std::string builtin(engine::builtin_rules_text());
    auto s = write_rules_file_verified(file_, std::string(64, '0'));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().full_text(),
              "SHA-256 校验不一致: 期望=" + std::string(64, '0') + ", 实际=" + sha256_hex(builtin));
    auto entries = platform::list_directory(rules_dir_);
    ASSERT_TRUE(entries.ok());
    EXPECT_TRUE(entries->empty());

    // Over an existing (shortened) file the verified write replaces it whole.
    ASSERT_TRUE(platform::write_file(file_, builtin.substr(0, 100)).ok());
    ASSERT_TRUE(write_rules_file_verified(file_, sha256_hex(builtin)).ok());
    EXPECT_EQ(read(file_), builtin);

    // A folder that does not exist: the write fails and names the target.
    s = write_rules_file_verified(local_ + "\\nowhere\\x.yaml", sha256_hex(builtin));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "写入规则文件失败: " + local_ + "\\nowhere\\x.yaml");
}

TEST_F(RuleLoad, ConcurrentFirstRunsBothLoadTheWholeLibrary) {
    auto other = RuleUpdateService::create();
    ASSERT_TRUE(other.ok());
    std::vector<size_t> counts(4, 0);
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < counts.size(); ++i) {
        threads.emplace_back([&, i] {
            auto engine = (i % 2 ? *other : *service_).load_rule_engine();
            if (engine.ok()) {
                counts[i] = (*engine)->rules().size();
            } else {
                errors[i] = engine.error().full_text();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], 389u) << errors[i];
    EXPECT_EQ(read(file_), std::string(engine::builtin_rules_text()));
}

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace velmora::services
