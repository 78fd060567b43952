#include "engine/scan/system_tool_settings.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/process.h"

namespace velmora::engine {
namespace {

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

SystemToolSettings& current() {
    static SystemToolSettings s;
    return s;
}

}  // namespace

SystemToolSettings system_tool_settings() {
    std::lock_guard lock(settings_mutex());
    return current();
}

void set_system_tool_settings(SystemToolSettings settings) {
    std::lock_guard lock(settings_mutex());
    current() = std::move(settings);
}

Result<std::string> dism_program(const SystemToolSettings& settings) {
    if (!settings.dism_program.empty()) return settings.dism_program;
    auto dir = platform::system_directory();
    if (!dir) return dir.error();
    return *dir + "\\Dism.exe";
}

uint64_t now_unix_secs(const SystemToolSettings& settings) {
    if (settings.now_secs) return settings.now_secs();
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

}  // namespace velmora::engine
