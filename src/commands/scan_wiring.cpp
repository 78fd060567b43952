#include "commands/scan_wiring.h"

namespace velmora::commands {

// The rule library is not part of this build yet: the scan runs without one (no selected
// scanner reads it).
Result<engine::RuleEngineRef> load_scan_rules() { return engine::RuleEngineRef{}; }

// The volume index is not part of this build yet: the pre-build reports it unavailable and the
// scanners fall back.
engine::IndexBuildOutcome build_scan_index(const std::string& drive) {
    (void)drive;
    return engine::IndexBuildFailure{false, "volume index not available in this build"};
}

}  // namespace velmora::commands
