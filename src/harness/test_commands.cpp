#include "harness/test_commands.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "commands/scan.h"
#include "engine/clean/clean_log.h"
#include "engine/clean/clean_stage.h"
#include "harness/scan_probe.h"
#include "harness/system_tool_commands.h"
#include "platform/clock.h"
#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "platform/restart_delete.h"
#include "utils/fatal.h"
#include "utils/reboot_delete.h"

namespace velmora::harness {
namespace {

using app::CommandContext;
using app::CommandEntry;

// `harness_rendezvous` {group, count}: answers once `count` calls of the same group are in
// flight at the same time, each waiting on the blocking pool. Calls that were run one after
// another would never meet.
void rendezvous(CommandContext& ctx) {
    std::string group;
    uint64_t count = 0;
    if (!ctx.arg("group", group) || !ctx.arg("count", count)) return;

    static std::mutex mutex;
    static std::condition_variable cv;
    static std::map<std::string, uint64_t> arrived;

    auto outcome = ctx.run_blocking([&] {
        std::unique_lock lock(mutex);
        uint64_t mine = ++arrived[group];
        cv.notify_all();
        cv.wait(lock, [&] { return arrived[group] >= count; });
        return mine;
    });
    if (!outcome.ok()) return ctx.reject("blocking work failed");
    Json result = Json::object();
    result["group"] = group;
    result["arrival"] = outcome.value();
    ctx.resolve(std::move(result));
}

// `harness_emit` {event, count}: emits `count` events numbered from 0, then answers with the count.
void emit(CommandContext& ctx) {
    std::string event;
    uint64_t count = 0;
    if (!ctx.arg("event", event) || !ctx.arg("count", count)) return;
    for (uint64_t i = 0; i < count; ++i) (void)ctx.app().emit(event, Json{{"n", i}});
    ctx.resolve(count);
}

// `harness_crash` {kind}: ends abnormally with a fatal error ("fatal"), an exception
// ("exception"), or in blocking work ("blocking"); "silent" returns without answering.
void crash(CommandContext& ctx) {
    std::string kind;
    if (!ctx.arg("kind", kind)) return;
    if (kind == "fatal") fatal("harness: deliberate fatal error");
    if (kind == "exception") throw std::runtime_error("harness: deliberate exception");
    if (kind == "blocking") {
        auto outcome = ctx.run_blocking([] { fatal("harness: deliberate fatal error in blocking work"); });
        ctx.resolve(Json{{"blocking_ok", outcome.ok()}});
        return;
    }
    if (kind == "silent") return;
    ctx.reject("unknown kind");
}

// `harness_args`: decodes arguments of several kinds and echoes them, in declaration order:
// `count` (u64, required), `label` (text, optional), `flag` (boolean, optional), `ratio`
// (f64, optional), `profilePath` (text, optional).
void args(CommandContext& ctx) {
    uint64_t count = 0;
    std::optional<std::string> label;
    std::optional<bool> flag;
    std::optional<double> ratio;
    std::optional<std::string> profile_path;
    if (!ctx.arg("count", count) || !ctx.optional_arg("label", label) || !ctx.optional_arg("flag", flag) ||
        !ctx.optional_arg("ratio", ratio) || !ctx.optional_arg("profilePath", profile_path))
        return;
    Json out = Json::object();
    out["count"] = count;
    out["label"] = label ? Json(*label) : Json(nullptr);
    out["flag"] = flag ? Json(*flag) : Json(nullptr);
    out["ratio"] = ratio ? Json(*ratio) : Json(nullptr);
    out["profilePath"] = profile_path ? Json(*profile_path) : Json(nullptr);
    ctx.resolve(std::move(out));
}

// `harness_pending_restart_deletes`: the strings of the pending deletions at restart
// (PendingFileRenameOperations), as stored.
void pending_restart_deletes(CommandContext& ctx) {
    auto strings = platform::pending_restart_operations();
    if (!strings) return ctx.reject(strings.error().full_text());
    ctx.resolve(Json(*strings));
}

// `harness_schedule_delete_on_reboot` {path}: registers the path for deletion at the next start
// as the clean executor does; answers null or rejects with the message.
void schedule_delete_on_reboot(CommandContext& ctx) {
    std::string path;
    if (!ctx.arg("path", path)) return;
    auto scheduled = utils::schedule_delete_on_reboot(path);
    if (!scheduled) return ctx.reject(scheduled.error().message());
    ctx.resolve(nullptr);
}

// `harness_hold_file` {path}: keeps the file open for reading only (no other process may write,
// rename or delete it) until the harness ends; answers null or rejects with the error.
void hold_file(CommandContext& ctx) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<platform::HeldFile>> held;
    std::string path;
    if (!ctx.arg("path", path)) return;
    auto file = platform::hold_file(path);
    if (!file) return ctx.reject(file.error().full_text());
    std::lock_guard lock(mutex);
    held.push_back(std::move(*file));
    ctx.resolve(nullptr);
}

// `harness_clean_log_clock` {seconds}: clean logs are named as if the wall clock stood at this
// Unix time (two cleans then share their second).
void clean_log_clock(CommandContext& ctx) {
    uint64_t seconds = 0;
    if (!ctx.arg("seconds", seconds)) return;
    const auto fixed = platform::SystemTimePoint(std::chrono::seconds(seconds));
    engine::set_clean_log_clock([fixed] { return fixed; });
    ctx.resolve(nullptr);
}

// `harness_hold_clean`: the next clean stops right before its executor starts; this call answers
// once it has stopped there. `harness_release_clean` lets it go on.
struct CleanHold {
    std::mutex mutex;
    std::condition_variable cv;
    bool reached = false;
    bool released = false;
};
CleanHold& clean_hold() {
    static CleanHold hold;
    return hold;
}

void hold_clean(CommandContext& ctx) {
    auto& hold = clean_hold();
    {
        std::lock_guard lock(hold.mutex);
        hold.reached = false;
        hold.released = false;
    }
    engine::set_clean_start_hook_for_tests([] {
        auto& h = clean_hold();
        std::unique_lock lock(h.mutex);
        h.reached = true;
        h.cv.notify_all();
        h.cv.wait(lock, [&] { return h.released; });
    });
    auto outcome = ctx.run_blocking([] {
        auto& h = clean_hold();
        std::unique_lock lock(h.mutex);
        h.cv.wait(lock, [&] { return h.reached; });
    });
    if (!outcome.ok()) return ctx.reject("blocking work failed");
    ctx.resolve(nullptr);
}

void release_clean(CommandContext& ctx) {
    engine::set_clean_start_hook_for_tests(nullptr);
    auto& hold = clean_hold();
    {
        std::lock_guard lock(hold.mutex);
        hold.released = true;
    }
    hold.cv.notify_all();
    ctx.resolve(nullptr);
}

// `harness_hold_scan` {action}: holds a scan right after it has taken the running state.
// "arm": the next scans stop there until released; "wait": answers once a scan is held there;
// "release": lets held scans go on and disarms.
struct ScanHold {
    std::mutex mutex;
    std::condition_variable cv;
    bool armed = false;
    uint64_t held = 0;
};

ScanHold& scan_hold() {
    static ScanHold hold;
    return hold;
}

void hold_started_scan() {
    ScanHold& hold = scan_hold();
    std::unique_lock lock(hold.mutex);
    ++hold.held;
    hold.cv.notify_all();
    hold.cv.wait(lock, [&] { return !hold.armed; });
    --hold.held;
}

void hold_scan(CommandContext& ctx) {
    std::string action;
    if (!ctx.arg("action", action)) return;
    ScanHold& hold = scan_hold();
    if (action == "arm") {
        {
            std::lock_guard lock(hold.mutex);
            hold.armed = true;
        }
        commands::set_scan_started_hook(&hold_started_scan);
        return ctx.resolve(nullptr);
    }
    if (action == "wait") {
        auto outcome = ctx.run_blocking([&] {
            std::unique_lock lock(hold.mutex);
            hold.cv.wait(lock, [&] { return hold.held > 0; });
        });
        return outcome.ok() ? ctx.resolve(nullptr) : ctx.reject("blocking work failed");
    }
    if (action == "release") {
        commands::set_scan_started_hook(nullptr);
        {
            std::lock_guard lock(hold.mutex);
            hold.armed = false;
        }
        hold.cv.notify_all();
        return ctx.resolve(nullptr);
    }
    ctx.reject("unknown action");
}

// `harness_delete_loop` {folder}: the plain loop a benchmark compares the executor with: every
// file below the folder deleted by name (DeleteFileW on Windows), then the emptied folders.
// Answers {files, ms}.
uint64_t delete_below(const std::string& folder) {
    uint64_t files = 0;
    auto entries = platform::list_directory(folder);
    if (!entries) return 0;
    for (const auto& e : *entries) {
        if (e.info.attributes.is_directory && !e.info.attributes.is_reparse_point) {
            files += delete_below(e.path);
            (void)platform::remove_directory(e.path);
        } else if (platform::remove_file(e.path)) {
            ++files;
        }
    }
    return files;
}

void delete_loop(CommandContext& ctx) {
    std::string folder;
    if (!ctx.arg("folder", folder)) return;
    auto outcome = ctx.run_blocking([&] {
        const auto began = std::chrono::steady_clock::now();
        const uint64_t files = delete_below(folder);
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began);
        return Json{{"files", files}, {"ms", ms.count()}};
    });
    if (!outcome.ok()) return ctx.reject("blocking work failed");
    ctx.resolve(std::move(outcome).value());
}

}  // namespace

std::span<const CommandEntry> test_commands() {
    static const std::array entries = {
        CommandEntry{"harness_rendezvous", &rendezvous},
        CommandEntry{"harness_emit", &emit},
        CommandEntry{"harness_crash", &crash},
        CommandEntry{"harness_args", &args},
        CommandEntry{"harness_scan_with_index", &scan_with_index},
        CommandEntry{"harness_wait_background", &wait_background},
        CommandEntry{"harness_tool_settings", &tool_settings},
        CommandEntry{"harness_pending_restart_deletes", &pending_restart_deletes},
        CommandEntry{"harness_schedule_delete_on_reboot", &schedule_delete_on_reboot},
        CommandEntry{"harness_hold_file", &hold_file},
        CommandEntry{"harness_clean_log_clock", &clean_log_clock},
        CommandEntry{"harness_hold_clean", &hold_clean},
        CommandEntry{"harness_release_clean", &release_clean},
        CommandEntry{"harness_delete_loop", &delete_loop},
        CommandEntry{"harness_hold_scan", &hold_scan},
    };
    return entries;
}

}  // namespace velmora::harness
