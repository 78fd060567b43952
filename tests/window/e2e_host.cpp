// The real program with a test probe, for the end-to-end window test: the normal start-up, the
// real page (its script carries the probe of e2e_probe.js) and the full command table, plus two
// commands the probe uses to answer the test over standard input and output:
//   e2e_next_query: waits for one line on standard input (a JSON query) and answers it;
//   e2e_answer {answer}: prints "E2E " and the answer as one JSON line on standard output.
// With VELMORA_E2E_HOLD_CLEAN=<file> a clean stops right before its executor starts, creates
// "<file>.held" and goes on once <file> exists (so a test can close the window while it runs).
// VELMORA_E2E_CLEAN_LIMITS=<file step ms>:<tool grace ms>:<tool time-out s> shortens how long the
// end of the program waits for a clean's step, and the time-outs of the tools a clean runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/run.h"
#include "app/shell_entry.h"
#include "engine/clean/clean_stage.h"
#include "engine/clean/clean_watch.h"
#include "engine/scan/system_tool_settings.h"
#include "platform/console.h"
#include "platform/window_host.h"

namespace {

using velmora::Json;
using velmora::app::CommandContext;
using velmora::app::CommandEntry;

void next_query(CommandContext& ctx) {
    auto outcome = ctx.run_blocking([] {
        std::string read;
        return std::getline(std::cin, read) ? std::optional<std::string>(read) : std::nullopt;
    });
    std::optional<std::string> line = outcome.ok() ? outcome.value() : std::nullopt;
    if (!line) {
        ctx.reject("标准输入已关闭");
        return;
    }
    Json query = Json::parse(*line, nullptr, false);
    if (query.is_discarded()) {
        ctx.reject("查询不是 JSON: " + *line);
        return;
    }
    ctx.resolve(query);
}

void answer(CommandContext& ctx) {
    Json value;
    if (!ctx.arg("answer", value)) return;
    std::string line = "E2E " + value.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    ctx.resolve(nullptr);
}

const CommandEntry kProbeCommands[] = {
    {"e2e_next_query", &next_query},
    {"e2e_answer", &answer},
};

velmora::Result<int> run_window_with_probe(const velmora::app::AppContext& context,
                                           velmora::platform::CallHandler on_call) {
    return velmora::platform::run_window_host(
        context, [on_call](const std::string& name, Json args, velmora::app::Responder responder,
                           velmora::app::AppHandle& app) {
            if (velmora::app::dispatch_in_table(kProbeCommands, name, args, responder, app)) return true;
            return on_call(name, std::move(args), std::move(responder), app);
        });
}

void hold_cleans_until(std::string release) {
    velmora::engine::set_clean_start_hook_for_tests([release] {
        std::ofstream(release + ".held") << "held\n";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
}

void shorten_clean_limits(const char* text) {
    unsigned long long step_ms = 0, grace_ms = 0, tool_secs = 0;
    if (std::sscanf(text, "%llu:%llu:%llu", &step_ms, &grace_ms, &tool_secs) != 3) return;
    velmora::engine::CleanWatchLimits limits;
    limits.file_step = std::chrono::milliseconds(step_ms);
    limits.tool_grace = std::chrono::milliseconds(grace_ms);
    velmora::engine::set_clean_watch_limits(limits);
    auto tools = velmora::engine::system_tool_settings();
    tools.cleanup_timeout_secs = tool_secs;
    velmora::engine::set_system_tool_settings(std::move(tools));
}

}  // namespace

int main(int argc, char** argv) {
    velmora::platform::prepare_console();
    if (const char* release = std::getenv("VELMORA_E2E_HOLD_CLEAN"); release && *release)
        hold_cleans_until(release);
    if (const char* limits = std::getenv("VELMORA_E2E_CLEAN_LIMITS"); limits && *limits)
        shorten_clean_limits(limits);
    velmora::app::install_shell_platform({
        [] { return velmora::app::build_app_context(); },
        &run_window_with_probe,
    });
    return velmora::app::main_entry(argc, argv);
}
