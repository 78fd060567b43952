// Structured logging front end. Every module logs through these macros; where the lines go is
// decided once at start-up by installing a sink (see services/crash_reporter). Before a sink is
// installed (and in the "--activate-usn" mode) events are discarded.
//
// Each .cpp that logs declares its target once, the module path of the code:
//     static constexpr std::string_view kLogTarget = "velmora::services::rule_update";
// and then writes, for example:
//     VLOG_INFO("日志系统初始化完成", {"log_dir", dir}, {"level", "INFO"});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Field {
    std::string name;
    std::string value;

    Field(std::string_view n, std::string_view v) : name(n), value(v) {}
    Field(std::string_view n, const std::string& v) : name(n), value(v) {}
    Field(std::string_view n, const char* v) : name(n), value(v) {}
    Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
    template <typename N, std::enable_if_t<std::is_arithmetic_v<N> && !std::is_same_v<N, bool>, int> = 0>
    Field(std::string_view n, N v) : name(n), value(std::to_string(v)) {}
};

struct Event {
    Level level;
    std::string_view target;
    uint32_t line;
    std::string_view message;
    std::initializer_list<Field> fields;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Event& event) = 0;
};

// True when events of this level reach the installed sink. The maximum level is fixed at INFO.
bool enabled(Level level);

// Installs the process-wide sink. Returns false when one is installed already.
// The sink must live until the process ends.
bool install_sink(Sink* sink);

// Removes the installed sink; tests only.
void uninstall_sink_for_tests();

void emit(Level level, std::string_view target, uint32_t line, std::string_view message,
          std::initializer_list<Field> fields = {});

}  // namespace velmora::log

#define VLOG_AT(level, msg, ...)                                                         \
    do {                                                                                 \
        if (::velmora::log::enabled(level))                                              \
            ::velmora::log::emit(level, kLogTarget, __LINE__, (msg), {__VA_ARGS__});     \
    } while (0)
#define VLOG_ERROR(msg, ...) VLOG_AT(::velmora::log::Level::Error, msg, ##__VA_ARGS__)
#define VLOG_WARN(msg, ...) VLOG_AT(::velmora::log::Level::Warn, msg, ##__VA_ARGS__)
#define VLOG_INFO(msg, ...) VLOG_AT(::velmora::log::Level::Info, msg, ##__VA_ARGS__)
#define VLOG_DEBUG(msg, ...) VLOG_AT(::velmora::log::Level::Debug, msg, ##__VA_ARGS__)
