// The window host with the test page and three test commands, for the real-window test:
//   window_test_emit {count}: emits "window_test_event" count times, then answers count;
//   window_test_report {results}: prints {"report": results} on standard output;
//   window_test_hold {stage}: prints {"hold": stage}, answers once a line arrives on standard input.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/app_context.h"
#include "app/command_table.h"
#include "platform/window_host.h"

namespace {

using velmora::Json;
using velmora::app::CommandContext;
using velmora::app::CommandEntry;

void test_emit(CommandContext& ctx) {
    uint32_t count = 0;
    if (!ctx.arg("count", count)) return;
    for (uint32_t i = 0; i < count; ++i) (void)ctx.app().emit("window_test_event", i);
    ctx.resolve(count);
}

void test_report(CommandContext& ctx) {
    Json results;
    if (!ctx.arg("results", results)) return;
    std::string line = Json{{"report", results}}.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    ctx.resolve(nullptr);
}

void test_hold(CommandContext& ctx) {
    std::string stage;
    if (!ctx.arg("stage", stage)) return;
    std::string note = Json{{"hold", stage}}.dump() + "\n";
    std::fwrite(note.data(), 1, note.size(), stdout);
    std::fflush(stdout);
    ctx.run_blocking([] {
        std::string line;
        std::getline(std::cin, line);
    });
    ctx.resolve(nullptr);
}

const CommandEntry kTestCommands[] = {
    {"window_test_emit", &test_emit},
    {"window_test_report", &test_report},
    {"window_test_hold", &test_hold},
};

}  // namespace

int main() {
    auto context = velmora::app::build_app_context();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().full_text().c_str());
        return 101;
    }
    auto result = velmora::platform::run_window_host(
        *context, [](const std::string& name, Json args, velmora::app::Responder responder,
                     velmora::app::AppHandle& app) {
            return velmora::app::dispatch_command(name, args, responder, app) ||
                   velmora::app::dispatch_in_table(kTestCommands, name, args, responder, app);
        });
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().full_text().c_str());
        return 101;
    }
    return *result;
}
