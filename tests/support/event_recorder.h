// Test doubles around the application handle and the log: an emitter that records every event
// (and can be told to fail), and a log sink that keeps the lines it is given.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "utils/event_emitter.h"
#include "utils/log.h"

namespace velmora::testing {

struct RecordedEvent {
    std::string name;
    Json payload;
};

class EventRecorder final : public EventEmitter {
public:
    Status emit(std::string_view event, const Json& payload) override;
    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> named(std::string_view name) const;
    void fail_emits(bool fail);

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    bool fail_ = false;
};

struct LogLine {
    log::Level level;
    std::string target;
    std::string message;
};

// Installs itself as the process's log sink while it lives (one at a time).
class LogRecorder final : public log::Sink {
public:
    LogRecorder();
    ~LogRecorder() override;
    void write(const log::Event& event) override;
    std::vector<LogLine> lines() const;
    bool contains(std::string_view text) const;
    bool contains(log::Level level, std::string_view text) const;

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

}  // namespace velmora::testing
