#include "app/call_message.h"

#include "app/arg_decode.h"

namespace velmora::app {

std::optional<CallMessage> parse_call_message(std::string_view text) {
    CallMessage out;
    // The callback sees the depth of every event; the message object's own keys are at depth 1
    // and the keys of its `args` object at depth 2.
    std::string top_key;
    std::string arg_key;
    auto bound = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key) {
            if (depth == 1) {
                top_key = parsed.get<std::string>();
                arg_key.clear();
            } else if (depth == 2 && top_key == "args") {
                arg_key = parsed.get<std::string>();
            }
            return true;
        }
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxCallNesting) {
            if (!out.too_deep_key)
                out.too_deep_key = (top_key == "args" && !arg_key.empty()) ? arg_key : "args";
            return false;  // neither this value nor anything inside it is kept
        }
        return true;
    };
    out.value = Json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
    if (out.value.is_discarded()) return std::nullopt;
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
