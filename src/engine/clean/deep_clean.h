// The clean routines that drive Windows' own tools: the component store (DISM), old shadow
// copies and their storage limit (vssadmin), the Windows Update and delivery-optimisation
// caches (with their services stopped by net around the work).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/clean/delete_primitives.h"
#include "engine/clean/special_routines.h"
#include "utils/event_emitter.h"

namespace velmora::engine {

struct DeepCleanOutcome {
    std::string message;
    uint64_t freed_bytes = 0;
    bool success = false;

    static DeepCleanOutcome failure(std::string message) { return {std::move(message), 0, false}; }
};

// Where the tools are started from. DISM and vssadmin: "System32" of SystemRoot (the system
// folder when it is unset); powercfg and net: the system folder.
struct DeepCleanTools {
    std::string dism;
    std::string vssadmin;
    std::string net;
    std::string powercfg;
    static DeepCleanTools defaults();
};

// What a tool routine works on: the target's path for its progress events, and the page.
struct DeepCleanRun {
    std::string target_path;
    EmitterRef app;
    DeepCleanTools tools = DeepCleanTools::defaults();
    uint64_t dism_timeout_secs = 2700;
};

inline constexpr std::string_view kWindowsUpdateServices[] = {"wuauserv", "cryptSvc", "bits", "msiserver"};
inline constexpr std::string_view kDeliveryOptimizationService = "DoSvc";
inline constexpr std::string_view kDeliveryOptimizationCache =
    "C:"
    "\\Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Ca"
    "che";
// What a listing of shadow copies names each copy by, in every language.
inline constexpr std::string_view kShadowCopyVolumeMarker =
    "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";

DeepCleanOutcome clean_component_store(const DeepCleanRun& run);
DeepCleanOutcome delete_old_shadow_copies(const DeepCleanRun& run);
DeepCleanOutcome clean_windows_update_download(const DeepCleanRun& run);
DeepCleanOutcome clean_delivery_optimization(const DeepCleanRun& run);
DeepCleanOutcome resize_shadow_storage(const DeepCleanRun& run);

// Deletes what the folder holds (never entering links) and returns the bytes removed.
uint64_t purge_dir_contents(std::string_view dir);

// The target's entry from a tool routine's outcome: success with its bytes when it freed some
// or succeeded, else skipped "unknown".
DeleteOutcome deep_clean_entry(const DeepCleanOutcome& outcome);

// The routines as the executor's table calls them.
DeleteOutcome run_component_store_clean(const SpecialTargetContext& context);
DeleteOutcome run_old_shadow_copy_delete(const SpecialTargetContext& context);
DeleteOutcome run_windows_update_clean(const SpecialTargetContext& context);
DeleteOutcome run_delivery_optimization_clean(const SpecialTargetContext& context);
DeleteOutcome run_shadow_storage_resize(const SpecialTargetContext& context);

}  // namespace velmora::engine
