// Collects the log events of a test in memory.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "utils/log.h"

namespace velmora::testing {

struct CapturedEvent {
    log::Level level;
    std::string message;
    std::string fields;  // " name=value" for each field, as the log line shows them
};

class LogCapture : public log::Sink {
public:
    LogCapture();
    ~LogCapture() override;
    void write(const log::Event& event) override;

    std::vector<CapturedEvent> events() const;
    // Messages of one level, in order.
    std::vector<std::string> messages(log::Level level) const;
    // Messages of one level with their fields, in order: "message name=value name=value".
    std::vector<std::string> lines(log::Level level) const;
    bool contains(log::Level level, std::string_view text) const;

private:
    mutable std::mutex mutex_;
    std::vector<CapturedEvent> events_;
};

}  // namespace velmora::testing
