#include <windows.h>

#include "platform/exclusive_file.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

class WinNewFile final : public NewFile {
public:
    explicit WinNewFile(HANDLE h) : h_(h) {}
    ~WinNewFile() override {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Status write(std::string_view bytes) override {
        if (h_ == INVALID_HANDLE_VALUE) return win32::win_error(ERROR_INVALID_HANDLE);
        while (!bytes.empty()) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(h_, bytes.data(), chunk, &written, nullptr)) return win32::last_error();
            bytes.remove_prefix(written);
        }
        return ok_status();
    }
    Status close() override {
        if (h_ == INVALID_HANDLE_VALUE) return ok_status();
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        const bool flushed = FlushFileBuffers(h);
        const DWORD err = flushed ? 0 : GetLastError();
        CloseHandle(h);
        if (!flushed) return win32::win_error(err);
        return ok_status();
    }

private:
    HANDLE h_;
};

class WinHeldFile final : public HeldFile {
public:
    WinHeldFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    ~WinHeldFile() override { CloseHandle(h_); }
    Result<size_t> read(char* buffer, size_t capacity) override {
        DWORD n = 0;
        if (!ReadFile(h_, buffer, static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30)), &n, nullptr))
            return win32::last_error();
        return static_cast<size_t>(n);
    }
    Status rewind() override {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(h_, zero, nullptr, FILE_BEGIN)) return win32::last_error();
        return ok_status();
    }
    const std::string& path() const override { return path_; }
    intptr_t native_handle() const override { return reinterpret_cast<intptr_t>(h_); }

private:
    HANDLE h_;
    std::string path_;
};

}  // namespace

std::unique_ptr<NewFile> win32::adopt_new_file(HANDLE h) {
    return std::make_unique<WinNewFile>(h);
}

std::unique_ptr<HeldFile> win32::adopt_held_file(HANDLE h, std::string path) {
    return std::make_unique<WinHeldFile>(h, std::move(path));
}

Result<std::unique_ptr<NewFile>> create_new_file(std::string_view path) {
    auto wide = win32::file_api_path(path);
    if (!wide) return wide.error();
    HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::last_error();
    return win32::adopt_new_file(h);
}

Result<std::unique_ptr<HeldFile>> hold_file(std::string_view path) {
    auto wide = win32::file_api_path(path);
    if (!wide) return wide.error();
    // Others may read (the loader maps the file) but never write, rename or delete it.
    HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::last_error();
    return win32::adopt_held_file(h, std::string(path));
}

}  // namespace velmora::platform
