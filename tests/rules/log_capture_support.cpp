#include "log_capture_support.h"

namespace velmora::testing {

LogCapture::LogCapture() {
    log::uninstall_sink_for_tests();
    log::install_sink(this);
}

LogCapture::~LogCapture() {
    log::uninstall_sink_for_tests();
}

void LogCapture::write(const log::Event& event) {
    std::lock_guard lock(mutex_);
    std::string fields;
    for (const auto& field : event.fields) fields += " " + field.name + "=" + field.value;
    events_.push_back({event.level, std::string(event.message), std::move(fields)});
}

std::vector<CapturedEvent> LogCapture::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> LogCapture::messages(log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
        if (e.level == level) out.push_back(e.message);
    return out;
}

std::vector<std::string> LogCapture::lines(log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
        if (e.level == level) out.push_back(e.message + e.fields);
    return out;
}

bool LogCapture::contains(log::Level level, std::string_view text) const {
    for (const auto& m : messages(level))
        if (m.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace velmora::testing
