#include "engine/clean/special_routines.h"

#include <array>

#include "engine/clean/deep_clean.h"
#include "engine/clean/special_targets.h"
#include "utils/log.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

// One line per special id. A routine plugs in by replacing its nullptr.
constexpr std::array<SpecialRoutineEntry, 16> kSpecialRoutines = {{
    {"recycle-bin", false, &clean_recycle_bin},
    {"registry", true, &clean_registry_key},
    {"hibernation-file", false, &clean_hibernation_file},
    {"system-event-logs", false, &clean_event_log_archives},
    {"thumbnail-cache", false, &clean_thumbnail_cache},
    {"windows-old", false, &clean_windows_old},
    {"windows-upgrade-temp", false, &clean_windows_old},
    {"memory-dump", false, &clean_memory_dump},
    {"minidump", false, &clean_memory_dump},
    {"winsxs-component-store", false, &run_component_store_clean},
    {"vss-delete-old", false, &run_old_shadow_copy_delete},
    {"windows-update-download", false, &run_windows_update_clean},
    {"delivery-optimization", false, &run_delivery_optimization_clean},
    {"vss-resize-quota", false, &run_shadow_storage_resize},
    {"orphan-profile", false, &clean_orphan_profile},
    {"download-file", false, &clean_download_file},
}};

}  // namespace

std::span<const SpecialRoutineEntry> special_routine_table() {
    return kSpecialRoutines;
}

const SpecialRoutineEntry* find_special_routine(std::string_view rule_id) {
    for (const auto& entry : kSpecialRoutines) {
        const bool match =
            entry.prefix ? rule_id.substr(0, entry.id.size()) == entry.id : rule_id == entry.id;
        if (match) return &entry;
    }
    return nullptr;
}

DeleteOutcome run_special_routine(const SpecialRoutineEntry& entry, const SpecialTargetContext& context) {
    if (!entry.routine) {
        VLOG_WARN("专用清理例程尚未提供，已跳过该目标", {"path", context.target.path},
                  {"rule_id", context.target.rule_id});
        DeleteOutcome skipped;
        skipped.result = CleanResult::Skipped;
        skipped.skip_reason = SkipReason::Unknown;
        return skipped;
    }
    return entry.routine(context);
}

}  // namespace velmora::engine
