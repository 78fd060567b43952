#include "app/call_message.h"

#include "app/arg_decode.h"
#include "utils/json_parse.h"

namespace velmora::app {

std::optional<CallMessage> parse_call_message(std::string_view text) {
    auto parsed = utils::parse_json_bounded(text, kMaxCallNesting);
    if (!parsed) return std::nullopt;
    CallMessage out;
    out.value = std::move(parsed->value);
    if (const auto& at = parsed->too_deep_at)
        out.too_deep_key = (at->size() >= 2 && (*at)[0] == "args") ? (*at)[1] : std::string("args");
    return out;
}

std::string too_deep_message(std::string_view command, std::string_view key) {
    return invalid_args_message(key, command, "recursion limit exceeded");
}

Json take_call_args(Json& message) {
    auto it = message.find("args");
    if (it == message.end()) return Json(nullptr);
    return std::move(*it);
}

}  // namespace velmora::app
