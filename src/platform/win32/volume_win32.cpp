// The volume facility on Windows: raw volume handles and volume control calls.
#include <windows.h>
#include <winioctl.h>

#include "platform/unicode.h"
#include "platform/volume.h"
#include "platform/win32/to_wide_nul.h"

namespace velmora::platform {
namespace {

Error last_error(const char* call) {
    DWORD code = GetLastError();
    Error e(call);
    e.set_code(static_cast<int>(code));
    return e;
}

const wchar_t* wide(const std::vector<uint16_t>& text) {
    return reinterpret_cast<const wchar_t*>(text.data());
}

class Win32Volume final : public Volume {
public:
    Win32Volume(HANDLE handle) : handle_(handle) {}
    ~Win32Volume() override { CloseHandle(handle_); }

    Status seek(uint64_t offset) override {
        LARGE_INTEGER distance;
        distance.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN)) return last_error("SetFilePointerEx");
        return {};
    }

    Result<size_t> read(void* buffer, size_t length) override {
        DWORD want = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, want, &got, nullptr)) return last_error("ReadFile");
        return static_cast<size_t>(got);
    }

    Result<std::unique_ptr<Volume>> duplicate() override {
        HANDLE copy = nullptr;
        HANDLE self = GetCurrentProcess();
        if (!DuplicateHandle(self, handle_, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return last_error("DuplicateHandle");
        return std::unique_ptr<Volume>(std::make_unique<Win32Volume>(copy));
    }

    Result<size_t> control(uint32_t code, const void* in, size_t in_length, void* out,
                           size_t out_length) override {
        DWORD returned = 0;
        if (!DeviceIoControl(handle_, code, const_cast<void*>(in), static_cast<DWORD>(in_length), out,
                             static_cast<DWORD>(out_length), &returned, nullptr))
            return last_error("DeviceIoControl");
        return static_cast<size_t>(returned);
    }

private:
    HANDLE handle_;
};

}  // namespace

Result<std::unique_ptr<Volume>> open_volume(std::string_view device_path, VolumeAccess access) {
    auto path = to_wide_nul(device_path);
    DWORD desired = access == VolumeAccess::Read ? (FILE_READ_DATA | FILE_READ_ATTRIBUTES)
                                                 : (FILE_READ_DATA | FILE_WRITE_DATA);
    HANDLE h = CreateFileW(wide(path), desired, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return last_error("CreateFileW");
    return std::unique_ptr<Volume>(std::make_unique<Win32Volume>(h));
}

std::string system_error_message(uint32_t code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    for (DWORD i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(buffer[i]));
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
        text.pop_back();
    if (text.empty()) return "错误 " + std::to_string(code);
    return utf16_to_utf8(text);
}

}  // namespace velmora::platform
