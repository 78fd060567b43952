#include "platform/drives.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

// The buffer's text up to its first NUL (or its end), with invalid units replaced.
std::string buffer_text(const wchar_t* buf, size_t cap) {
    size_t n = 0;
    while (n < cap && buf[n] != L'\0') ++n;
    return win32::wide_to_utf8_lossy(std::wstring_view(buf, n));
}

}  // namespace

uint32_t logical_drives() {
    return static_cast<uint32_t>(GetLogicalDrives());
}

uint32_t drive_type(std::string_view root) {
    auto w = win32::utf8_to_wide(root);
    if (!w) return kDriveNoRootDir;
    return static_cast<uint32_t>(GetDriveTypeW(w->c_str()));
}

Result<VolumeInfo> volume_information(std::string_view root) {
    auto w = win32::utf8_to_wide(root);
    if (!w) return w.error();
    constexpr DWORD kCap = 261;
    wchar_t label[kCap] = {};
    wchar_t fs[kCap] = {};
    if (!GetVolumeInformationW(w->c_str(), label, kCap, nullptr, nullptr, nullptr, fs, kCap))
        return win32::last_error();
    return VolumeInfo{buffer_text(label, kCap), buffer_text(fs, kCap)};
}

Result<DiskFreeSpace> disk_free_space(std::string_view directory) {
    auto w = win32::utf8_to_wide(directory);
    if (!w) return w.error();
    ULARGE_INTEGER avail{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(w->c_str(), &avail, &total, &free)) return win32::last_error();
    return DiskFreeSpace{avail.QuadPart, total.QuadPart, free.QuadPart};
}

}  // namespace velmora::platform
