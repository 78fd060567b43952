#include "utils/log.h"

#include <atomic>

namespace velmora::log {
namespace {
std::atomic<Sink*> g_sink{nullptr};
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

bool enabled(Level level) {
    return level <= Level::Info && g_sink.load(std::memory_order_acquire) != nullptr;
}

bool install_sink(Sink* sink) {
    Sink* expected = nullptr;
    return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

void uninstall_sink_for_tests() { g_sink.store(nullptr, std::memory_order_release); }

void emit(Level level, std::string_view target, uint32_t line, std::string_view message,
          std::initializer_list<Field> fields) {
    if (level > Level::Info) return;
    Sink* sink = g_sink.load(std::memory_order_acquire);
    if (!sink) return;
    sink->write(Event{level, target, line, message, fields});
}

}  // namespace velmora::log
