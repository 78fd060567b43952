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

NtfsResult<SharedVolumeIndex> build_volume_index(std::string_view drive) {
    auto index = mft::read_mft_index(drive);
    if (index && !index->records.empty())
        return SharedVolumeIndex(std::make_shared<const VolumeIndex>(std::move(index.value())));
    if (index)
        VLOG_WARN("MFT 直读结果为空（异常卷），回退 USN 枚举");
    else
        VLOG_WARN("MFT 直读失败（" + index.error().display() + "），回退 USN 枚举");
    auto journal = enumerate_usn(drive);
    if (!journal) return journal.error();
    return SharedVolumeIndex(std::make_shared<const VolumeIndex>(std::move(journal.value())));
}

bool is_valid_win32_name(std::string_view name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (unsigned char c : name) {
        if (c < 0x20) return false;
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|': return false;
            default: break;
        }
    }
    return name.find("\xEF\xBF\xBD") == std::string_view::npos;  // U+FFFD: a name that was not valid UTF-16
}

std::optional<std::string> resolve_record_path(const IndexRecord& record, const DirectoryMap& directories,
                                               std::string_view root) {
    if (!is_valid_win32_name(record.name)) return std::nullopt;
    const std::string* names[128];
    size_t count = 0;
    static const std::string kExtend = "$Extend";
    FileReference r = record.parent_frn;
    for (;;) {
        if (count == 128) return std::nullopt;
        if (r == 0) break;
        auto it = directories.empty() ? directories.end() : directories.find(r);
        if (it != directories.end()) {
            const IndexRecord* dir = it->second;
            if (dir->frn == dir->parent_frn) break;
            if (!is_valid_win32_name(dir->name)) return std::nullopt;
            names[count++] = &dir->name;
            r = dir->parent_frn;
            continue;
        }
        RecordNumber number = record_number_of(r);
        if (number == kRootRecord) break;
        if (number == kExtendRecord) {
            names[count++] = &kExtend;
            break;
        }
        return std::nullopt;
    }
    std::string path(root);
    size_t length = path.size() + record.name.size() + count + 1;
    for (size_t i = 0; i < count; ++i) length += names[i]->size();
    path.reserve(length);
    auto join = [&path](const std::string& part) {
        if (!path.empty() && path.back() != '\\') path.push_back('\\');
        path += part;
    };
    for (size_t i = count; i-- > 0;) join(*names[i]);
    join(record.name);
    return path;
}

}  // namespace velmora::platform
