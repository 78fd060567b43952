// read_mft_index: the drive's volume opened read-only, its MFT read, the outcome logged.
#include "platform/mft.h"
#include "platform/ntfs.h"
#include "utils/duration_text.h"
#include "utils/log.h"

namespace velmora::platform::mft {
namespace {
static constexpr std::string_view kLogTarget = "velmora::platform::mft";
}  // namespace

NtfsResult<VolumeIndex> read_mft_index(std::string_view drive, const std::atomic<bool>* cancel) {
    const auto started = std::chrono::steady_clock::now();
    auto volume = open_volume_read(drive);
    if (!volume) return volume.error();
    ReadOptions options;
    options.cancel = cancel;
    auto index = read_mft_from_volume(*volume.value(), options);
    volume.value().reset();
    const std::string took = utils::format_duration(std::chrono::steady_clock::now() - started);
    if (index) {
        VLOG_INFO("[PERF] MFT 直读完成：" + std::to_string(index->records.size()) +
                  " 条记录（含文件大小），耗时 " + took);
    } else if (index.error().kind == NtfsError::Kind::Cancelled) {
        VLOG_INFO("MFT 直读随扫描取消而停止，耗时 " + took);
    } else {
        VLOG_WARN("MFT 直读失败: " + index.error().display() + "（将由调用方回退 USN 枚举）");
    }
    return index;
}

}  // namespace velmora::platform::mft
