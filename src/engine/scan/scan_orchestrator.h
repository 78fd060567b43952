// One scan session: selects the scanners, pre-builds the volume index when a scanner needs it,
// runs every scanner on the blocking pool, streams their progress through the aggregation,
// joins them, merges and de-duplicates their categories and assembles the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/scan/scan_model.h"
#include "engine/scan/scan_progress.h"
#include "engine/scan/scanner.h"
#include "utils/event_emitter.h"
#include "utils/executor.h"
#include "utils/result.h"

namespace velmora::engine {

class LeftOutLog;
class RuleEngine;
using RuleEngineRef = std::shared_ptr<const RuleEngine>;

// What building the volume index gave: the index, or why not.
struct BuiltIndex {
    VolumeIndexRef index;
    uint64_t records = 0;
    bool file_sizes = false;
};
struct IndexBuildFailure {
    bool no_active_journal = false;  // the volume's change journal is not active
    std::string text;                // the error's display text
};
using IndexBuildOutcome = std::variant<BuiltIndex, IndexBuildFailure>;
// Builds the index of a drive; stops soon, with a failure, once the scan's cancel flag is set.
using IndexBuilder = std::function<IndexBuildOutcome(const std::string& drive, const CancelFlag& cancel)>;

// Activates the change journal through the elevated "--activate-usn" child; the error is the
// activation error's text. Gives up when the scan's cancel flag is set.
using UsnActivator = std::function<Status(const CancelFlag& cancel)>;

using ScannerList = std::vector<std::unique_ptr<Scanner>>;

// What a session works with besides its request.
struct SessionDeps {
    EmitterRef app;
    Executor* blocking = nullptr;  // the runtime's blocking pool
    RuleEngineRef rules;
    IndexBuilder build_index;
    UsnActivator activate_usn;
    // Creates the scanners for a request; the default is select_scanners.
    std::function<ScannerList(const ScanConfig&, const SessionDeps&)> select;
};

// The scanners a request selects, created fresh, in selection order.
ScannerList select_scanners(const ScanConfig& config, const SessionDeps& deps);

// True when the selection needs the whole-volume index before its waiting scanners start.
bool index_prebuild_wanted(const ScanConfig& config, const ScannerList& scanners);

// True for the scanners that wait for the index ("file", "app", "system", "dir_space",
// "duplicate").
bool waits_for_index(std::string_view scanner_id);

// Merges the categories of one scan: every path (Unicode lower case) once, in the first category
// where it has its highest risk; folders nested under a kept folder of at least their risk are
// dropped; a duplicate whose kept copy another category offers (itself or inside an offered
// folder) is left out (recorded in `left_out` when given); analysis-only categories pass
// untouched.
std::vector<ScanCategory> merge_and_dedup(std::vector<ScanCategory> categories,
                                          LeftOutLog* left_out = nullptr);

// The body of one scanner's blocking task.
Result<ScanCategory> run_scanner_task(ProgressSender sender, const ScanContext& context,
                                      std::string_view scanner_id, Scanner& scanner);

// The body of the pre-build task: never fails; no index when it could not be built.
struct PrebuildOutcome {
    VolumeIndexRef index;
    std::optional<uint64_t> ready_ms;
};
PrebuildOutcome usn_pre_enumeration_task(const std::string& drive, EventEmitter& app,
                                         const std::string& session_id,
                                         std::chrono::steady_clock::time_point started,
                                         const IndexBuilder& build, const UsnActivator& activate,
                                         const CancelFlag& cancel);

// Runs one whole session with the scan's own cancel flag.
Result<ScanResult> run_scan_session(const ScanConfig& config, const CancelFlag& cancel,
                                    const SessionDeps& deps);

// The elevated relaunch of the program in its "--activate-usn" mode, waited for at most
// `limit`, polling every 200 ms and giving up when the cancel flag is set.
Status activate_usn_elevated(const CancelFlag& cancel,
                             std::chrono::milliseconds limit = std::chrono::seconds(120));

// The same with the executable given (the program's own path in activate_usn_elevated).
Status run_activation_child(const std::string& executable, const CancelFlag& cancel,
                            std::chrono::milliseconds limit);

}  // namespace velmora::engine
