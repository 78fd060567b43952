// What the window host offers the core: the application handle through which commands emit
// events to the page, and the responder through which a call is answered.
//
// Events and answers travel through one ordered channel to the page, so the page sees events in
// the order they were emitted and never sees an answer before the events its command emitted
// earlier.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "utils/event_emitter.h"
#include "utils/json.h"
#include "utils/result.h"

namespace velmora::app {

// The application handle lives as long as the process; command bodies and the engine emit
// through it from any thread.
class AppHandle : public EventEmitter {
public:
    // Sends a named event to the page. Safe from any thread. Fails only when the page can no
    // longer receive events (the window is gone).
    Status emit(std::string_view event, const Json& payload) override = 0;

    // Ends the program in order, as closing its window does. Hosts without a window (the test
    // harness) ignore it and end on their own once every call has answered.
    virtual void request_exit() {}

    // The handle as the engine holds it (shared, not owning: the handle outlives every holder).
    EmitterRef emitter() { return EmitterRef(std::shared_ptr<void>(), this); }
};

// One answer of a call: a JSON result, or an error message.
struct Answer {
    bool ok = true;
    Json value;  // the result, or the message as a JSON string
};

// Delivers exactly one answer for a call. Copies share the call: the first answer wins and any
// later one is dropped. When the last copy goes away unanswered, the call is rejected with
// kUnansweredMessage so that the page never waits forever.
class Responder {
public:
    using Sink = std::function<void(Answer)>;
    explicit Responder(Sink sink);

    void resolve(Json value) const;
    void reject(std::string message) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The rejection of a command whose body ended abnormally (fatal error or exception) or ended
// without answering. The crash report holds the details.
inline constexpr std::string_view kCommandCrashedMessage = "命令执行时发生内部错误，请重试";

}  // namespace velmora::app
