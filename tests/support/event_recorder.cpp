#include "support/event_recorder.h"

namespace velmora::testing {

Status EventRecorder::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    if (fail_) return Error("window is gone");
    events_.push_back({std::string(event), payload});
    return ok_status();
}

std::vector<RecordedEvent> EventRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> EventRecorder::named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

void EventRecorder::fail_emits(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

LogRecorder::LogRecorder() {
    log::uninstall_sink_for_tests();
    log::install_sink(this);
}

LogRecorder::~LogRecorder() {
    log::uninstall_sink_for_tests();
}

void LogRecorder::write(const log::Event& event) {
    std::string message(event.message);
    for (const auto& f : event.fields) message += " " + f.name + "=" + f.value;
    std::lock_guard lock(mutex_);
    lines_.push_back({event.level, std::string(event.target), std::move(message)});
}

std::vector<LogLine> LogRecorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogRecorder::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
        if (l.message.find(text) != std::string::npos) return true;
    return false;
}

bool LogRecorder::contains(log::Level level, std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
        if (l.level == level && l.message.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace velmora::testing
