// Reading one call message from the page (or one line of the test harness).
//
// A key given twice in one object is kept twice, so that record decoders can refuse it.
// The message is parsed with a bound on nesting: values nested deeper than kMaxCallNesting are
// not built at all, so nothing later (copies, decoding, logging) walks an unbounded depth. A
// call that went past the bound is rejected with the argument-decoding message instead of
// being run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"

namespace velmora::app {

// Levels of arrays and objects a message may hold, the message object itself included.
inline constexpr int kMaxCallNesting = 64;

struct CallMessage {
    Json value;  // the message object; parts nested too deeply are left out
    // Set when the message nested deeper than the bound: the argument key under which it
    // happened ("args" when it was not inside one argument, or not inside `args` at all).
    std::optional<std::string> too_deep_key;
};

// Parses `text`; nullopt when it is not JSON at all.
std::optional<CallMessage> parse_call_message(std::string_view text);

// The rejection text for a call whose arguments nested too deeply.
std::string too_deep_message(std::string_view command, std::string_view key);

// Takes the call's argument object out of the message (moved, not copied); absent gives null.
Json take_call_args(Json& message);

}  // namespace velmora::app
