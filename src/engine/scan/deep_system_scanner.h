// The deep-system scanner (category `deep_system`, drive C: only): the Windows Installer patch
// cache and the page file at once, and the component store's reclaimable space later, from a
// DISM analysis on a thread of its own that sends it to the page as "deep_system_supplement".
#pragma once

#include <cstdint>
#include <string>

#include "engine/scan/scanner.h"
#include "engine/scan/system_tool_settings.h"
#include "utils/event_emitter.h"
#include "utils/json.h"

namespace velmora::engine {

class DeepSystemScanner final : public Scanner {
public:
    // Without an emitter no supplement can be sent, so no analysis is started.
    explicit DeepSystemScanner(EmitterRef app) : app_(std::move(app)) {}

    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "deep_system"; }

private:
    EmitterRef app_;
};

// The payload of "deep_system_supplement": the component-store finding of one scan session.
Json deep_system_supplement(const std::string& session_id, uint64_t reclaimable_bytes);

// The analysis thread's body: the cached result when it is fresh, else a DISM run (cached
// afterwards); a result above 0 is sent as the supplement. Every failure is logged.
void run_component_store_analysis(const EmitterRef& app, const std::string& session_id,
                                  const SystemToolSettings& settings);

}  // namespace velmora::engine
