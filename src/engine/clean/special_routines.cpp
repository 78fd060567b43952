#include "engine/clean/special_routines.h"

#include <array>

#include "utils/log.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

// One line per special id. A routine plugs in by replacing its nullptr.
constexpr std::array<SpecialRoutineEntry, 16> kSpecialRoutines = {{
    {"recycle-bin", false, nullptr},
    {"registry", true, nullptr},
    {"hibernation-file", false, nullptr},
    {"system-event-logs", false, nullptr},
    {"thumbnail-cache", false, nullptr},
    {"windows-old", false, nullptr},
    {"windows-upgrade-temp", false, nullptr},
    {"memory-dump", false, nullptr},
    {"minidump", false, nullptr},
    {"winsxs-component-store", false, nullptr},
    {"vss-delete-old", false, nullptr},
    {"windows-update-download", false, nullptr},
    {"delivery-optimization", false, nullptr},
    {"vss-resize-quota", false, nullptr},
    {"orphan-profile", false, nullptr},
    {"download-file", false, nullptr},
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
