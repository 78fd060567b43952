#include "commands/profile.h"

#include "app/command_context.h"
#include "commands/clean.h"
#include "engine/clean/clean_watch.h"
#include "engine/clean/orphan_profile.h"
#include "engine/scan/profile_scanner.h"
#include "platform/elevation.h"
#include "utils/log.h"

namespace velmora::commands {
namespace {

static constexpr std::string_view kLogTarget = "velmora::commands::profile";

}  // namespace

void scan_user_profiles_command(app::CommandContext& ctx) {
    VLOG_INFO("[scan_user_profiles] 被调用");
    auto outcome = ctx.run_blocking([] { return engine::scan_profiles(); });
    if (!outcome.ok()) {
        VLOG_ERROR("[scan_user_profiles] 任务join失败", {"error", outcome.failure()});
        return ctx.reject("扫描任务执行失败: " + outcome.failure());
    }
    auto& scanned = outcome.value();
    if (!scanned) {
        VLOG_ERROR("[scan_user_profiles] 扫描失败", {"error", scanned.error().message()});
        return ctx.reject("扫描用户档案失败: " + scanned.error().message());
    }
    VLOG_INFO("[scan_user_profiles] 完成, 共 " + std::to_string(scanned->size()) + " 项");
    Json list = Json::array();
    for (const auto& p : *scanned) list.push_back(engine::to_json(p));
    ctx.resolve(std::move(list));
}

void cleanup_orphan_profile_command(app::CommandContext& ctx) {
    std::string profile_path, backup_root;
    if (!ctx.arg("profilePath", profile_path) || !ctx.arg("backupRoot", backup_root)) return;
    VLOG_INFO("[cleanup_orphan_profile] 被调用", {"profile_path", profile_path},
              {"backup_root", backup_root});
    auto turn = take_clean_turn("[cleanup_orphan_profile]");
    if (!turn) return ctx.reject(turn.error().message());
    engine::CleanWatch watch;
    auto outcome = ctx.run_blocking([&]() -> Result<engine::CleanupStats> {
        engine::CleanWatch::Bind bind(&watch);
        auto elevated = platform::is_elevated();
        if (!elevated) {
            VLOG_ERROR("[cleanup_orphan_profile] 权限检查失败", {"error", elevated.error().message()});
            return Error("权限检查失败: " + elevated.error().message());
        }
        if (!*elevated) {
            VLOG_ERROR("[cleanup_orphan_profile] 非管理员权限，拒绝清理");
            return Error("清理档案需要管理员权限，请以管理员身份运行");
        }
        auto stats = engine::backup_and_delete_orphan_profile(profile_path, backup_root);
        if (!stats) {
            VLOG_ERROR("[cleanup_orphan_profile] 清理失败", {"error", stats.error().message()});
            return Error("清理孤立档案失败: " + stats.error().message());
        }
        return stats;
    });
    if (!outcome.ok()) {
        VLOG_ERROR("[cleanup_orphan_profile] 任务join失败", {"error", outcome.failure()});
        return ctx.reject("清理任务执行失败: " + outcome.failure());
    }
    auto& stats = outcome.value();
    if (!stats) return ctx.reject(stats.error().message());
    ctx.resolve(engine::to_json(*stats));
}

}  // namespace velmora::commands
