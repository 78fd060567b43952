// What a scan offers: exactly what the clean would take. Each item of a cleanable category goes
// through the clean's agreement test (target_rules.h) and the safety guard once; an item either
// refuses is left out of the result, with a line naming the reason (left_out_log.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/rules/rule_engine.h"
#include "engine/safety/left_out_log.h"
#include "engine/safety/target_rules.h"
#include "engine/scan/scan_model.h"

namespace velmora::engine {

class SafetyGuard;

// Why the clean would refuse the item, none when it would take it. Analysis items and the ids
// with routines of their own are not judged here (they keep their own tests).
std::optional<std::string> scan_item_refusal(const TargetRef& item, const RuleEngine& rules,
                                             const SafetyGuard& guard);

// Leaves out of every cleanable category the items the clean would refuse (each recorded in
// `left_out`) and sums its total again. Returns how many items were left out.
size_t admit_scan_items(std::vector<ScanCategory>& categories, const RuleEngine& rules,
                        const SafetyGuard& guard, LeftOutLog& left_out);

}  // namespace velmora::engine
