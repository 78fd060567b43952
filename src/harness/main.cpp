// velmora-harness: drives the command table the way the page does, over JSON lines.
//
// Input (standard input), one call per line:   {"id": N, "cmd": NAME, "args": {...}}
// Output (standard output), one line each:     {"event": NAME, "payload": ...}
//                                              {"id": N, "ok": RESULT} or {"id": N, "err": MESSAGE}
// Every call is dispatched as soon as its line is read, so calls overlap as they do in the
// window. The harness exits once standard input is closed and every call has answered.
// "--test-commands" adds the harness's own test commands to the table.
// "--updater-config FILE" replaces the updater's endpoints and public key with a test's own:
//   {"endpoints": ["http://127.0.0.1:PORT/latest.json"], "pubkey": "<Base64>",
//    "allow_loopback_http": true, "speed_window_ms": 2000}
// ("speed_window_ms", optional, shortens the window of the download's slowest-speed bound.)
// (the program itself has no such option: its updater always uses the compiled-in settings).
// "--log" writes the session log as the program does (LOCALAPPDATA\Velmora\logs), for tests
// to read; the log is complete once the harness has exited.
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "app/call_message.h"
#include "app/command_table.h"
#include "app/run.h"
#include "app/shell.h"
#include "commands/update.h"
#include "engine/scan/polled_tool.h"
#include "harness/test_commands.h"
#include "platform/environment.h"
#include "platform/process_args.h"
#include "services/crash_reporter.h"
#include "services/history.h"
#include "services/update/updater.h"
#include "utils/json.h"

namespace velmora::harness {
namespace {

// Writes events and answers in the order they are handed over: the harness's stand-in for the
// window's ordered channel to the page.
class LineShell : public app::AppHandle {
public:
    Status emit(std::string_view event, const Json& payload) override {
        Json line = Json::object();
        line["event"] = std::string(event);
        line["payload"] = payload;
        write(line);
        return ok_status();
    }

    void answer(const Json& id, app::Answer answer) {
        Json line = Json::object();
        line["id"] = id;
        line[answer.ok ? "ok" : "err"] = std::move(answer.value);
        write(line);
        std::lock_guard lock(mutex_);
        --pending_;
        done_.notify_all();
    }

    void harness_error(const std::string& message) {
        Json line = Json::object();
        line["harness_error"] = message;
        write(line);
    }

    void call_started() {
        std::lock_guard lock(mutex_);
        ++pending_;
    }

    void wait_all_answered() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }

private:
    void write(const Json& line) {
        std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
        text.push_back('\n');
        std::lock_guard lock(write_mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    std::mutex write_mutex_;
    std::mutex mutex_;
    std::condition_variable done_;
    size_t pending_ = 0;
};

// The program's session log in LOCALAPPDATA\Velmora\logs; none (after a line on standard error)
// when it cannot be opened.
std::optional<services::crash_reporter::LogGuard> open_session_log() {
    auto local_app_data = platform::env_var("LOCALAPPDATA");
    if (!local_app_data) {
        std::fprintf(stderr, "velmora-harness --log: LOCALAPPDATA is not set\n");
        return std::nullopt;
    }
    std::string dir = *local_app_data;
    if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
    auto logging = services::crash_reporter::init_logging(dir + "Velmora\\logs", false);
    if (!logging) {
        std::fprintf(stderr, "velmora-harness --log: %s\n", logging.error().full_text().c_str());
        return std::nullopt;
    }
    // The program's own start-up housekeeping, as run() does it.
    services::update::remove_leftover_packages();
    return std::move(*logging);
}

int run_harness(bool with_test_commands) {
    // Lives past the end of main: detached command tasks may still hold it at exit.
    static auto* shell = new LineShell();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        auto parsed = app::parse_call_message(line);
        if (!parsed || !parsed->value.is_object() || !parsed->value.contains("cmd") ||
            !parsed->value["cmd"].is_string()) {
            shell->harness_error("malformed call line: " + line);
            continue;
        }
        Json& call = parsed->value;
        Json id = call.value("id", Json(nullptr));
        std::string name = call["cmd"].get<std::string>();
        Json args = app::take_call_args(call);

        shell->call_started();
        app::Responder responder([id](app::Answer a) { shell->answer(id, std::move(a)); });
        if (parsed->too_deep_key) {
            responder.reject(app::too_deep_message(name, *parsed->too_deep_key));
            continue;
        }
        bool handled = app::dispatch_command(name, args, responder, *shell);
        if (!handled && with_test_commands)
            handled = app::dispatch_in_table(test_commands(), name, args, responder, *shell);
        if (!handled) responder.reject(app::not_found_message(name));
    }
    shell->wait_all_answered();
    engine::end_background_tools(std::chrono::seconds(5));
    return 0;
}

bool load_updater_config(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Json j = Json::parse(text.str(), nullptr, false);
    if (!in || j.is_discarded() || !j.is_object()) {
        std::fprintf(stderr, "velmora-harness: cannot read the updater configuration %s\n", path);
        return false;
    }
    services::update::UpdaterSettings settings;
    try {
        settings.endpoints = j.at("endpoints").get<std::vector<std::string>>();
        settings.pubkey = j.at("pubkey").get<std::string>();
        settings.allow_loopback_http = j.value("allow_loopback_http", false);
        if (j.contains("speed_window_ms"))
            settings.speed_window = std::chrono::milliseconds(j.at("speed_window_ms").get<int64_t>());
    } catch (const Json::exception& e) {
        std::fprintf(stderr, "velmora-harness: updater configuration %s: %s\n", path, e.what());
        return false;
    }
    commands::replace_updater_settings(std::move(settings));
    return true;
}

}  // namespace
}  // namespace velmora::harness

int main(int argc, char** argv) {
    // "--activate-usn" (and an undecodable argument before it) is handled exactly as the program
    // handles it, so a relaunch of "our own executable" from a command behaves the same.
    auto decision = velmora::app::select_launch_mode(velmora::platform::raw_process_arguments(argc, argv));
    if (decision.mode != velmora::app::LaunchMode::Normal) return velmora::app::main_entry(argc, argv);

    bool with_test_commands = false;
    bool with_log = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--test-commands") with_test_commands = true;
        if (std::string_view(argv[i]) == "--updater-config" && i + 1 < argc &&
            !velmora::harness::load_updater_config(argv[++i]))
            return 2;
        if (std::string_view(argv[i]) == "--log") with_log = true;
    }
    // The program's start-up refusal of an app-data folder outside the user's own places.
    if (velmora::platform::env_var("LOCALAPPDATA")) {
        if (auto own = velmora::services::require_localappdata(); !own) {
            std::fprintf(stderr, "velmora-harness: %s\n", own.error().message().c_str());
            return 101;
        }
    }
    std::optional<velmora::services::crash_reporter::LogGuard> logging;
    if (with_log) {
        logging = velmora::harness::open_session_log();
        if (!logging) return 2;
    }
    return velmora::harness::run_harness(with_test_commands);
}
