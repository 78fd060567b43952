#include "app/shell.h"

#include "utils/log.h"

namespace velmora::app {

static constexpr std::string_view kLogTarget = "velmora::app::shell";

struct Responder::State {
    Sink sink;
    std::atomic<bool> answered{false};

    bool claim() { return !answered.exchange(true, std::memory_order_acq_rel); }

    ~State() {
        if (claim()) {
            VLOG_ERROR("命令结束时未给出应答");
            sink(Answer{false, Json(std::string(kCommandCrashedMessage))});
        }
    }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Responder::resolve(Json value) const {
    if (state_->claim()) state_->sink(Answer{true, std::move(value)});
}

void Responder::reject(std::string message) const {
    if (state_->claim()) state_->sink(Answer{false, Json(std::move(message))});
}

bool Responder::answered() const {
    return state_->answered.load(std::memory_order_acquire);
}

}  // namespace velmora::app
