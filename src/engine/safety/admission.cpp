#include "engine/safety/admission.h"

#include "engine/safety/safety_guard.h"
#include "platform/file_system.h"

namespace velmora::engine {

std::optional<std::string> scan_item_refusal(const TargetRef& item, const RuleEngine& rules,
                                             const SafetyGuard& guard) {
    const TargetClass kind = classify_rule_id(item.rule_id, item.category, rules);
    if (kind == TargetClass::Analysis || kind == TargetClass::Special) return std::nullopt;
    std::optional<bool> is_directory;
    if (auto info = platform::metadata(item.path)) is_directory = info->attributes.is_directory;
    const TargetDecision decision = decide_target(item, rules, is_directory, guard);
    if (!decision.plan) return decision.refusal;
    const SafetyVerdict verdict = guard.check_path(item.path);
    if (!verdict.allowed()) return verdict.reason;
    return std::nullopt;
}

size_t admit_scan_items(std::vector<ScanCategory>& categories, const RuleEngine& rules,
                        const SafetyGuard& guard, LeftOutLog& left_out) {
    size_t refused = 0;
    for (auto& category : categories) {
        if (is_info_category(category.id)) continue;
        std::vector<ScanItem> kept;
        kept.reserve(category.items.size());
        for (auto& item : category.items) {
            auto refusal = scan_item_refusal(TargetRef{item.rule_id, category.id, item.path}, rules, guard);
            if (refusal) {
                left_out.record(item.path, item.rule_id, *refusal);
                ++refused;
                continue;
            }
            kept.push_back(std::move(item));
        }
        if (kept.size() == category.items.size()) {
            category.items = std::move(kept);
            continue;
        }
        category.items = std::move(kept);
        category.total_bytes = 0;
        sum_up_items(category);
    }
    return refused;
}

}  // namespace velmora::engine
