#include "utils/process_check.h"

#include "platform/process_list.h"
#include "utils/log.h"
#include "utils/unicode_lower.h"

namespace velmora::utils {
namespace {
static constexpr std::string_view kLogTarget = "velmora::utils::process_check";
}

bool is_process_running(std::string_view exe_name) {
    auto names = platform::running_process_names();
    if (!names) {
        VLOG_WARN("创建进程快照失败，进程占用检查按未运行处理");
        return false;
    }
    for (const auto& name : *names)
        if (to_lower_unicode(name) == exe_name) return true;
    return false;
}

}  // namespace velmora::utils
