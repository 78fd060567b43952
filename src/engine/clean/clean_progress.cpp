#include "engine/clean/clean_progress.h"

#include <charconv>
#include <cstdlib>

#include "utils/log.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::clean_executor";

constexpr std::string_view kCleanProgress = "clean_progress";
constexpr std::string_view kDeepCleanProgress = "deep_clean_progress";

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

void emit_gated(utils::Throttle& throttle, const CleanProgressEvent& event) {
    throttle.emit(kCleanProgress, to_json(event), [](const Error& error) {
        VLOG_WARN("发送 clean_progress 事件失败", {"error", error.full_text()});
    });
}

}  // namespace

Json f32_json(float value) {
    // The float's shortest decimal text read back as a double prints as that same text.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return Json(static_cast<double>(value));
    *end = '\0';
    return Json(std::strtod(buf, nullptr));
}

Json to_json(const CleanProgressEvent& event) {
    Json j = Json::object();
    j["percent"] = f32_json(event.percent);
    j["freed_bytes"] = event.freed_bytes;
    j["current_item"] = event.current_item;
    j["finished"] = event.finished;
    return j;
}

Json to_json(const DeepCleanProgressEvent& event) {
    Json j = Json::object();
    j["phase"] = event.phase;
    j["target"] = event.target;
    return j;
}

float clean_percent(uint32_t finished, uint32_t total) {
    if (total == 0) return 0.0f;
    return static_cast<float>(finished) / static_cast<float>(total) * 100.0f;
}

Status emit_clean_progress(const EmitterRef& app, const CleanProgressEvent& event) {
    if (!app) return Error("no application handle");
    return app->emit(kCleanProgress, to_json(event));
}

void emit_clean_progress_throttled(utils::Throttle& throttle, uint32_t finished, uint32_t total,
                                   uint64_t freed_bytes, std::string_view current_item) {
    if (!throttle.due()) return;
    emit_gated(throttle, CleanProgressEvent{clean_percent(finished, total), freed_bytes,
                                            std::string(current_item), false});
}

void flush_final_clean_progress(utils::Throttle& throttle, uint64_t freed_bytes) {
    throttle.flush(kCleanProgress, to_json(CleanProgressEvent{100.0f, freed_bytes, "", true}));
}

void emit_dir_clean_progress(const DirCleanProgress& progress, uint64_t freed_in_dir) {
    if (!progress.throttle || !progress.throttle->due()) return;
    emit_gated(*progress.throttle,
               CleanProgressEvent{clean_percent(progress.index, progress.total),
                                  progress.freed_before + freed_in_dir, progress.target_path, false});
}

Status emit_deep_clean_progress(const EmitterRef& app, const DeepCleanProgressEvent& event) {
    if (!app) return Error("no application handle");
    return app->emit(kDeepCleanProgress, to_json(event));
}

void emit_deep_clean_phase(const EmitterRef& app, std::string_view target_path, std::string_view phase) {
    Status s =
        emit_deep_clean_progress(app, DeepCleanProgressEvent{std::string(phase), std::string(target_path)});
    if (!s) VLOG_WARN("发送 deep_clean_progress 事件失败", {"error", s.error().full_text()});
}

bool emit_deep_clean_tool_line(const EmitterRef& app, std::string_view target_path, std::string_view line) {
    const std::string_view text = trim(line);
    if (text.find('%') == std::string_view::npos && text.find('=') == std::string_view::npos) return false;
    emit_deep_clean_phase(app, target_path, text);
    return true;
}

}  // namespace velmora::engine
