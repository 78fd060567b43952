// What a scan is wired to outside the scan engine: the rule library, the volume index builder
// and the change-journal activation.
#pragma once

#include "engine/scan/scan_orchestrator.h"
#include "utils/result.h"

namespace velmora::commands {

// Loads the rule library for one scan (the rule service, then the library). The error's
// display text is what the command logs.
Result<engine::RuleEngineRef> load_scan_rules();

// Builds the whole-volume index of a drive for the orchestrator's pre-build.
engine::IndexBuildOutcome build_scan_index(const std::string& drive, const engine::CancelFlag& cancel);

}  // namespace velmora::commands
