#include "platform/ntfs.h"

#include "platform/mft.h"
#include "utils/log.h"

namespace velmora::platform {
namespace {

static constexpr std::string_view kLogTarget = "velmora::platform::ntfs";

NtfsResult<std::unique_ptr<Volume>> open_drive_volume(std::string_view drive, VolumeAccess access) {
    const std::string device = volume_device_path(drive);
    const bool rw = access == VolumeAccess::ReadWrite;
    auto volume = platform::open_volume(device, access);
    if (volume) return std::move(volume.value());
    const auto code = static_cast<uint32_t>(volume.error().code());
    const uint32_t hr = hresult_of(code);
    if (hr == 0x80070005)
        return NtfsError::volume_open((rw ? "以读写权限打开卷 " : "打开卷 ") + device +
                                      " 被拒绝访问（ERROR_ACCESS_DENIED），请以管理员权限运行");
    if (hr == 0x80070006) return NtfsError::volume_open("卷 " + device + " 句柄无效（ERROR_INVALID_HANDLE）");
    return NtfsError::volume_open((rw ? "以读写权限打开卷 " : "打开卷 ") + device +
                                  " 失败（错误码: " + hresult_text(code) + "）");
}

}  // namespace

std::string volume_device_path(std::string_view drive) {
    if (drive.substr(0, 4) == "\\\\.\\") return std::string(drive);
    char c = drive.empty() ? 'C' : drive.front();
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::string("\\\\.\\") + c + ":";
}

NtfsResult<std::unique_ptr<Volume>> open_volume_read(std::string_view drive) {
    return open_drive_volume(drive, VolumeAccess::Read);
}

NtfsResult<std::unique_ptr<Volume>> open_volume_rw(std::string_view drive) {
    return open_drive_volume(drive, VolumeAccess::ReadWrite);
}

NtfsResult<SharedVolumeIndex> build_volume_index(std::string_view drive, const std::atomic<bool>* cancel) {
    // Raw bytes are read only from a volume the system itself calls NTFS: a drive it reports as
    // RAW or FAT gets the journal road's answer (NotNtfs) whatever its first sector claims.
    if (auto ntfs = require_ntfs(drive); !ntfs) return ntfs.error();
    auto index = mft::read_mft_index(drive, cancel);
    if (index && !index->records.empty())
        return SharedVolumeIndex(std::make_shared<const VolumeIndex>(std::move(index.value())));
    if (cancel && cancel->load()) return NtfsError::cancelled();
    if (index)
        VLOG_WARN("MFT 直读结果为空（异常卷），回退 USN 枚举");
    else
        VLOG_WARN("MFT 直读失败（" + index.error().display() + "），回退 USN 枚举");
    auto journal = enumerate_usn(drive, cancel);
    if (!journal) return journal.error();
    return SharedVolumeIndex(std::make_shared<const VolumeIndex>(std::move(journal.value())));
}

}  // namespace velmora::platform
