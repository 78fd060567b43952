#include "harness/system_tool_commands.h"

#include <chrono>
#include <optional>
#include <string>

#include "engine/scan/polled_tool.h"
#include "engine/scan/system_tool_settings.h"

namespace velmora::harness {

void wait_background(app::CommandContext& ctx) {
    uint64_t timeout_ms = 0;
    if (!ctx.arg("timeoutMs", timeout_ms)) return;
    auto outcome =
        ctx.run_blocking([=] { return engine::wait_background_idle(std::chrono::milliseconds(timeout_ms)); });
    if (!outcome.ok()) return ctx.reject("blocking work failed");
    ctx.resolve(outcome.value());
}

void tool_settings(app::CommandContext& ctx) {
    std::optional<std::string> dism;
    std::optional<uint64_t> dism_secs, vss_secs, cleanup_secs;
    if (!ctx.optional_arg("dismProgram", dism) || !ctx.optional_arg("dismTimeoutSecs", dism_secs) ||
        !ctx.optional_arg("vssTimeoutSecs", vss_secs) ||
        !ctx.optional_arg("cleanupTimeoutSecs", cleanup_secs))
        return;
    auto settings = engine::system_tool_settings();
    if (dism) settings.dism_program = *dism;
    if (dism_secs) settings.dism_analysis_timeout = std::chrono::seconds(*dism_secs);
    if (vss_secs) settings.vss_timeout = std::chrono::seconds(*vss_secs);
    if (cleanup_secs) settings.cleanup_timeout_secs = *cleanup_secs;
    engine::set_system_tool_settings(std::move(settings));
    ctx.resolve(nullptr);
}

}  // namespace velmora::harness
