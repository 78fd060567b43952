#include "commands/scan_wiring.h"

#include "engine/rules/rule_engine.h"
#include "platform/ntfs.h"
#include "services/rule_update.h"

namespace velmora::commands {

Result<engine::RuleEngineRef> load_scan_rules() {
    auto service = services::RuleUpdateService::create();
    if (!service) return std::move(service).error();
    auto engine = service->load_rule_engine();
    if (!engine) return std::move(engine).error();
    return engine::RuleEngineRef(std::move(engine).value());
}

engine::IndexBuildOutcome build_scan_index(const std::string& drive, const engine::CancelFlag& cancel) {
    auto built = platform::build_volume_index(drive, cancel.get());
    if (!built) {
        const auto& error = built.error();
        return engine::IndexBuildFailure{error.kind == platform::NtfsError::Kind::NoActiveJournal,
                                         error.display()};
    }
    engine::BuiltIndex out;
    out.index = built.value();
    out.records = out.index->records.size();
    out.file_sizes = out.index->file_sizes;
    return out;
}

}  // namespace velmora::commands
