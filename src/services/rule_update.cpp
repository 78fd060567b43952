#include "services/rule_update.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "engine/rules/builtin_rules.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/held_folder.h"
#include "services/app_data.h"
#include "services/history.h"
#include "utils/log.h"
#include "utils/path_resolver.h"

namespace velmora::services {
namespace {

static constexpr std::string_view kLogTarget = "velmora::services::rule_update";
constexpr int kInUseRetries = 40;
constexpr std::chrono::milliseconds kInUseRetryPause{25};

std::string hex(const unsigned char* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
    return out;
}

// A name beside the target that no other writer uses.
std::string temporary_path_beside(std::string_view path) {
    unsigned char random[8] = {};
    if (sodium_init() >= 0) {
        randombytes_buf(random, sizeof random);
    } else {
        static std::atomic<uint64_t> counter{0};
        const uint64_t n =
            counter.fetch_add(1) ^ static_cast<uint64_t>(platform::now().time_since_epoch().count());
        for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(n >> (8 * i));
    }
    return std::string(path) + "." + hex(random, sizeof random) + ".tmp";
}

std::string local_time_text() {
    const platform::CalendarTime t = platform::to_local(platform::now());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

// A name beside the rules file for what stood in its place, not used yet.
std::string aside_path(const std::string& file) {
    return app_data::free_name_beside(
        file, ".aside-" + std::to_string(platform::unix_time_of(platform::now()).seconds));
}

// Clears the rules path of whatever stands there that is not a usable rule file, so that the
// built-in rules can be released in its place: a link (never followed) or an empty folder is
// removed; a folder with content or an oversized file is kept under another name; a pipe or
// device is removed.
Status clear_rules_path(const std::string& file, const platform::FileInfo& standing, bool regular) {
    if (standing.attributes.is_reparse_point) {
        Status removed =
            standing.attributes.is_directory ? platform::remove_directory(file) : platform::remove_file(file);
        if (!removed.ok()) return removed;
        VLOG_WARN("规则文件路径是一个链接，已移除", {"path", file});
        return ok_status();
    }
    if (standing.attributes.is_directory && platform::remove_directory(file).ok()) {
        VLOG_WARN("规则文件路径是一个空文件夹，已移除", {"path", file});
        return ok_status();
    }
    if (standing.attributes.is_directory || regular) {
        const std::string aside = aside_path(file);
        if (auto moved = platform::rename_replace(file, aside); !moved.ok()) return moved;
        VLOG_WARN(
            standing.attributes.is_directory ? "规则文件路径被文件夹占用，已改名" : "规则文件过大，已改名",
            {"path", aside});
        return ok_status();
    }
    if (auto removed = platform::remove_file(file); !removed.ok()) return removed;
    VLOG_WARN("规则文件路径不是普通文件，已移除", {"path", file});
    return ok_status();
}

// The rules folder, opened below the app-data folder without following a link at either.
Result<std::unique_ptr<platform::HeldFolder>> hold_rules_folder(const std::string& rules_dir) {
    const size_t sep = rules_dir.find_last_of("\\/");
    const std::string app_dir = rules_dir.substr(0, sep);
    auto app = platform::hold_folder(app_dir);
    if (!app) {
        if (platform::is_refused_entry(app.error()))
            return app_data::refused_own_file_error(app_dir, app.error());
        return std::move(app).error().with_context("无法打开应用数据目录: " + app_dir);
    }
    auto rules = (*app)->open_folder(rules_dir.substr(sep + 1));
    if (!rules) {
        if (platform::is_refused_entry(rules.error()))
            return app_data::refused_own_file_error(rules_dir, rules.error());
        return std::move(rules).error().with_context("无法打开规则目录: " + rules_dir);
    }
    return rules;
}

// The rule file's bytes, read through a handle on the file itself: a regular file with one name
// in the held rules folder, never where a link leads.
// Another load releasing the same file at the same moment holds it open for its replace; such a
// sharing violation passes within milliseconds, so the read is tried again for a short while.
Result<std::string> read_rule_file(const platform::HeldFolder& folder, const std::string& file) {
    app_data::run_own_file_open_hook(file);
    auto bytes = folder.read_file(kRulesFileName, engine::kRuleFileMaxBytes);
    for (int tries = 0; !bytes && platform::fs_error_kind(bytes.error()) == platform::FsErrorKind::InUse &&
                        tries < kInUseRetries;
         ++tries) {
        std::this_thread::sleep_for(kInUseRetryPause);
        bytes = folder.read_file(kRulesFileName, engine::kRuleFileMaxBytes);
    }
    if (bytes) return bytes;
    if (platform::is_refused_entry(bytes.error()))
        return app_data::refused_own_file_error(file, bytes.error());
    return std::move(bytes).error().with_context("无法读取规则文件: " + file);
}

// Renames the damaged rule file (through a handle on it) to "<file>.damaged-<unix seconds>",
// "_2", "_3"… when taken, and says so.
Status keep_damaged_rule_file(const platform::HeldFolder& folder, const std::string& file, const Error& why) {
    const std::string kept = app_data::free_name_beside(
        file, ".damaged-" + std::to_string(platform::unix_time_of(platform::now()).seconds));
    const std::string kept_name = kept.substr(kept.find_last_of("\\/") + 1);
    if (Status moved = folder.rename_file(kRulesFileName, kept_name); !moved.ok()) {
        if (platform::is_refused_entry(moved.error()))
            return app_data::refused_own_file_error(file, moved.error());
        return std::move(moved).error().with_context("无法另存损坏的规则文件: " + file);
    }
    VLOG_WARN("规则文件损坏，已另存并恢复内置规则库", {"path", kept}, {"error", why.full_text()});
    return ok_status();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex(digest, sizeof digest);
}

Status write_rules_file_verified(std::string_view path, std::string_view expected_digest) {
    const std::string target(path);
    const std::string temp = temporary_path_beside(path);
    auto fail = [&temp](Error e) -> Status {
        (void)platform::remove_file(temp);
        return e;
    };
    if (auto written = platform::write_file(temp, engine::builtin_rules_text()); !written.ok())
        return fail(std::move(written).error().with_context("写入规则文件失败: " + target));
    auto back = platform::read_file(temp, engine::kRuleFileMaxBytes);
    if (!back.ok()) return fail(std::move(back).error().with_context("读回已写入的规则文件失败: " + target));
    const std::string actual = sha256_hex(*back);
    if (actual != expected_digest)
        return fail(Error("SHA-256 校验不一致: 期望=" + std::string(expected_digest) + ", 实际=" + actual));
    if (auto moved = platform::rename_replace(temp, target); !moved.ok()) {
        // Another load that started at the same time may have released the same bytes first and
        // be reading them now (Windows refuses to replace a file that is open). Its file will do.
        auto present = platform::read_file(target, engine::kRuleFileMaxBytes);
        if (!present.ok() || sha256_hex(*present) != expected_digest)
            return fail(std::move(moved).error().with_context("替换规则文件失败: " + target));
        (void)platform::remove_file(temp);
    }
    VLOG_DEBUG("规则文件写入校验通过: SHA-256=" + actual);
    return ok_status();
}

Result<RuleUpdateService> RuleUpdateService::create() {
    auto local = require_localappdata();
    if (!local.ok()) return std::move(local).error();
    const std::string app = app_data_dir(*local);
    return RuleUpdateService(utils::winpath::join(app, "rules"), utils::winpath::join(app, "history.db"));
}

std::string RuleUpdateService::rules_file() const {
    return utils::winpath::join(rules_dir_, kRulesFileName);
}

Status RuleUpdateService::release_if_missing(const std::string& file) const {
    if (auto standing = platform::symlink_metadata(file); standing.ok()) {
        const bool regular = platform::is_regular_file(file);
        // A file with a second name is someone else's file too: it is renamed aside and the
        // built-in rules released afresh, so that nothing the program writes reaches it.
        const auto names = regular ? platform::name_count(file) : Result<uint32_t>(1u);
        if (regular && names.ok() && *names > 1) {
            if (auto cleared = app_data::clear_own_file(file); !cleared.ok())
                return std::move(cleared).error().with_context("清理规则文件路径失败: " + file);
        } else if (regular && standing->size <= engine::kRuleFileMaxBytes) {
            VLOG_DEBUG("规则文件已存在，跳过释放", {"path", file});
            return ok_status();
        } else if (auto cleared = clear_rules_path(file, *standing, regular); !cleared.ok()) {
            // Anything else would fail every load until removed by hand: treat it as missing.
            return std::move(cleared).error().with_context("清理规则文件路径失败: " + file);
        }
    }
    VLOG_INFO("首次启动，释放内嵌规则文件", {"path", file});
    const std::string expected = sha256_hex(engine::builtin_rules_text());
    if (auto first = write_rules_file_verified(file, expected); !first.ok()) {
        VLOG_WARN("规则文件首次写入校验失败，尝试重试", {"error", first.error().full_text()});
        if (auto second = write_rules_file_verified(file, expected); !second.ok())
            return std::move(second).error().with_context("规则文件释放失败（已重试）: " + file);
    }
    auto info = platform::symlink_metadata(file);
    if (!info.ok()) {
        if (platform::fs_error_kind(info.error()) != platform::FsErrorKind::NotFound)
            return std::move(info).error().with_context("检查释放后文件存在性失败");
        return Error("致命错误: 规则文件释放后验证失败，文件不存在: " + file);
    }
    VLOG_INFO("规则文件释放成功", {"path", file});
    return ok_status();
}

Result<std::shared_ptr<const engine::RuleEngine>> RuleUpdateService::load_rule_engine() const {
    // Stage 1: the rules folder (a real folder: a link there is replaced).
    const bool existed = platform::exists(rules_dir_);
    if (auto made = app_data::ensure_own_folder(rules_dir_); !made.ok())
        return std::move(made).error().with_context("创建规则目录失败: " + rules_dir_);
    if (!existed) VLOG_INFO("已创建规则目录", {"path", rules_dir_});

    // Stage 2: release on first run.
    const std::string file = rules_file();
    if (auto released = release_if_missing(file); !released.ok()) return std::move(released).error();

    // Stage 3: read once, parse, validate. The bytes read here are the ones the checksum covers.
    auto folder = hold_rules_folder(rules_dir_);
    if (!folder) return std::move(folder).error();
    VLOG_INFO("开始加载本地规则文件", {"path", file});
    auto bytes = read_rule_file(**folder, file);
    if (!bytes.ok()) return std::move(bytes).error();
    auto engine = engine::RuleEngine::load(file, *bytes);
    if (!engine.ok()) {
        // A file that cannot be parsed or fails validation would fail every scan and clean until
        // removed by hand: it is kept under another name and the built-in library comes back.
        if (Status kept = keep_damaged_rule_file(**folder, file, engine.error()); !kept.ok())
            return kept.error();
        if (auto released = release_if_missing(file); !released.ok()) return std::move(released).error();
        VLOG_INFO("开始加载本地规则文件", {"path", file});
        bytes = read_rule_file(**folder, file);
        if (!bytes.ok()) return std::move(bytes).error();
        engine = engine::RuleEngine::load(file, *bytes);
        if (!engine.ok()) return std::move(engine).error();
    }

    // Stage 4: the rule-version record.
    auto history_path = history_db_path();
    if (!history_path.ok()) return std::move(history_path).error().with_context("初始化 HistoryService 失败");
    if (auto ready = open_history(*history_path); !ready.ok())
        return std::move(ready).error().with_context("初始化数据库表结构失败");
    const std::string checksum = sha256_hex(*bytes);
    auto db = HistoryDb::open(db_path_);
    if (!db.ok()) return std::move(db).error().with_context("打开数据库失败: " + db_path_);
    const std::string& version = (*engine)->version();
    if (auto written = db->write_rule_version(version, local_time_text(), checksum); !written.ok())
        return std::move(written).error().with_context("写入 rule_version 记录失败");
    VLOG_INFO("规则版本已记录", {"version", version}, {"checksum", checksum});
    return std::move(engine).value();
}

}  // namespace velmora::services
