#include "engine/safety/left_out_log.h"

#include <string>

#include "utils/log.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::admission";
}  // namespace

void LeftOutLog::record(std::string_view path, std::string_view rule_id, std::string_view reason) {
    if (recorded_.fetch_add(1) >= kMaxLines) return;
    VLOG_INFO("扫描项不符合清理条件，未列出", {"path", path}, {"rule_id", rule_id}, {"reason", reason});
}

void LeftOutLog::finish() const {
    const size_t recorded = recorded_.load();
    if (recorded <= kMaxLines) return;
    VLOG_INFO("另有 " + std::to_string(recorded - kMaxLines) + " 项未列出，原因未逐条记录");
}

}  // namespace velmora::engine
