#include "commands/scan_wiring.h"

#include "platform/ntfs.h"

namespace velmora::commands {

// The rule library is not part of this build yet: the scan runs without one (no selected
// scanner reads it).
Result<engine::RuleEngineRef> load_scan_rules() { return engine::RuleEngineRef{}; }

engine::IndexBuildOutcome build_scan_index(const std::string& drive) {
    auto built = platform::build_volume_index(drive);
    if (!built) {
        const auto& error = built.error();
        return engine::IndexBuildFailure{error.kind == platform::NtfsError::Kind::NoActiveJournal, error.display()};
    }
    engine::BuiltIndex out;
    out.index = built.value();
    out.records = out.index->records.size();
    out.file_sizes = out.index->file_sizes;
    return out;
}

}  // namespace velmora::commands
