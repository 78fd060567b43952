#include "harness/test_commands.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "harness/scan_probe.h"
#include "platform/restart_delete.h"
#include "utils/fatal.h"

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

}  // namespace

std::span<const CommandEntry> test_commands() {
    static const std::array entries = {
        CommandEntry{"harness_rendezvous", &rendezvous},
        CommandEntry{"harness_emit", &emit},
        CommandEntry{"harness_crash", &crash},
        CommandEntry{"harness_args", &args},
        CommandEntry{"harness_scan_with_index", &scan_with_index},
        CommandEntry{"harness_pending_restart_deletes", &pending_restart_deletes},
    };
    return entries;
}

}  // namespace velmora::harness
