// The change-journal enumeration (FSCTL_ENUM_USN_DATA) and the journal activation.
#include <cstring>

#include "platform/drives.h"
#include "platform/little_endian.h"
#include "platform/ntfs.h"
#include "utils/log.h"

namespace velmora::platform {
namespace {

static constexpr std::string_view kLogTarget = "velmora::platform::ntfs";

std::string root_of(std::string_view drive) {
    std::string root(drive);
    if (root.empty() || root.back() != '\\') root += '\\';
    return root;
}

// "<system message> (<code>)" for the control-call failure texts.
std::string message_and_code(uint32_t code) {
    return system_error_message(code) + " (" + hresult_text(code) + ")";
}

bool equals_ntfs(std::string_view name) {
    if (name.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != "NTFS"[i]) return false;
    }
    return true;
}

}  // namespace

NtfsResult<bool> is_ntfs_volume(std::string_view drive) {
    const std::string root = root_of(drive);
    auto name = volume_information(root);
    if (!name)
        return NtfsError::api(hresult_text(static_cast<uint32_t>(name.error().code())),
                              "GetVolumeInformationW 失败（路径: " + root + "）");
    return equals_ntfs(name->file_system);
}

NtfsStatus create_usn_journal(Volume& volume) {
    uint8_t input[16] = {};
    auto done = volume.control(kFsctlCreateUsnJournal, input, sizeof input, nullptr, 0);
    if (!done) {
        auto code = static_cast<uint32_t>(done.error().code());
        return NtfsError::api(hresult_text(code),
                              "DeviceIoControl(FSCTL_CREATE_USN_JOURNAL) 失败: " + message_and_code(code));
    }
    return NtfsStatus{};
}

NtfsStatus require_ntfs(std::string_view drive) {
    auto ntfs = is_ntfs_volume(drive);
    if (!ntfs) return ntfs.error();
    if (!ntfs.value()) {
        auto info = volume_information(root_of(drive));
        return NtfsError::not_ntfs(info ? info->file_system : std::string("未知"));
    }
    return NtfsStatus{};
}

NtfsResult<VolumeIndex> enumerate_usn(std::string_view drive, const std::atomic<bool>* cancel) {
    if (auto ntfs = require_ntfs(drive); !ntfs) return ntfs.error();
    auto volume = open_volume_read(drive);
    if (!volume) return volume.error();

    const std::string device = volume_device_path(drive);
    if (auto rw = open_volume_rw(drive); !rw) {
        VLOG_WARN("以读写权限打开卷 " + device + " 失败，跳过 USN Journal 激活（继续尝试枚举）");
    } else if (auto created = create_usn_journal(*rw.value()); created) {
        VLOG_INFO("USN Journal 已激活（或已存在）: " + device);
    } else {
        VLOG_WARN("USN Journal 激活失败（Journal 可能已存在，继续尝试枚举）: " + created.error().display());
    }

    return usn::enumerate_volume(*volume.value(), cancel);
}

namespace usn {

NtfsResult<VolumeIndex> enumerate_volume(Volume& volume, const std::atomic<bool>* cancel) {
    VolumeIndex index;
    index.records.reserve(kIndexReserve);
    uint64_t estimate = 0;
    std::vector<uint8_t> out(kOutputBytes);
    uint64_t start = 0;
    for (;;) {
        if (cancel && cancel->load()) return NtfsError::cancelled();
        auto input = enum_input(start);
        auto returned = volume.control(kFsctlEnumUsnData, input.data(), input.size(), out.data(), out.size());
        if (!returned) {
            auto code = static_cast<uint32_t>(returned.error().code());
            uint32_t hr = hresult_of(code);
            if (hr == 0x80070026) break;
            if (hr == 0x80070001) return NtfsError::no_active_journal();
            return NtfsError::api(hresult_text(code),
                                  "DeviceIoControl(FSCTL_ENUM_USN_DATA) 失败: " + message_and_code(code));
        }
        size_t n = std::min(returned.value(), out.size());
        // A reply without a single record (only the next start reference, or less) is the end.
        if (n <= 8) break;
        auto parsed = parse_enum_output({out.data(), n}, index.records, estimate);
        if (!parsed) return parsed.error();
        uint64_t next = le64(out.data());
        // A start reference that does not move forward would repeat the same page for ever.
        if (next == 0 || next <= start) break;
        start = next;
    }
    index.file_sizes = false;
    return index;
}

}  // namespace usn

uint32_t activate_usn_on_fixed_drives() {
    const uint32_t mask = logical_drives();
    uint32_t failures = 0;
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        const std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
        if (drive_type(root) != kDriveFixed) continue;
        auto volume = open_volume_rw(root);
        NtfsStatus outcome = volume ? create_usn_journal(*volume.value()) : NtfsStatus(volume.error());
        if (!outcome) {
            VLOG_WARN("USN journal activation failed on '" + root + "': " + outcome.error().display());
            ++failures;
        }
    }
    return failures;
}

}  // namespace velmora::platform
