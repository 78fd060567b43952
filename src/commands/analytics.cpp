#include "commands/analytics.h"

#include <map>

#include "services/analytics.h"
#include "utils/log.h"

namespace velmora::commands {
namespace {
static constexpr std::string_view kLogTarget = "velmora::commands::analytics";

// The page's properties of an event: a JSON object of named values.
struct EventMeta {
    Json object;
    static Result<EventMeta> decode_json(const Json& v) {
        if (!v.is_object()) return app::invalid_type(v, "a map");
        // Keys in ascending byte order.
        std::map<std::string, Json> sorted;
        for (const auto& [key, value] : v.items()) sorted.emplace(key, value);
        EventMeta meta{Json::object()};
        for (auto& [k, value] : sorted) meta.object[k] = std::move(value);
        return meta;
    }
};

}  // namespace

void report_event(app::CommandContext& ctx) {
    std::string event;
    std::optional<EventMeta> meta;
    if (!ctx.arg("event", event) || !ctx.optional_arg("meta", meta)) return;
    if (!services::validate_event_name(event))
        return ctx.reject(std::string(services::kInvalidEventNameMessage));
    VLOG_INFO("[report_event] 受理前端埋点事件: event=" + event);
    services::track_event(event, meta ? std::optional<Json>(std::move(meta->object)) : std::nullopt);
    ctx.resolve(nullptr);
}

}  // namespace velmora::commands
