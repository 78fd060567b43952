// Checked deletion on Windows (see checked_delete.h).
#include <windows.h>

#include <vector>

#include "platform/checked_delete.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

using win32::file_api_path;
using win32::final_path_of;
using win32::Handle;
using win32::last_error;
using win32::win_error;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr size_t kMaxComponent = 255;

// The path for the wide file API, with a name longer than NTFS allows refused as too long.
Result<std::wstring> api_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return win_error(ERROR_INVALID_NAME);
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    size_t run = 0;
    for (wchar_t c : *wide) {
        run = (c == L'\\') ? 0 : run + 1;
        if (run > kMaxComponent) return win_error(ERROR_FILENAME_EXCED_RANGE);
    }
    return wide;
}

// The drive part of a plain final path ("C:" of "C:\a"); empty for any other form.
std::string drive_of(const std::string& plain) {
    if (plain.size() >= 2 && plain[1] == ':') return plain.substr(0, 2);
    return {};
}

// Whether FindFirstFileNameW lists a file's names here: Wine exports it as a stub that raises
// an exception when called (its ntdll has wine_get_version), so there the names stay unknown.
bool file_names_listable() {
    static const bool listable = [] {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return !(ntdll && ::GetProcAddress(ntdll, "wine_get_version"));
    }();
    return listable;
}

class WinDeletableEntry final : public DeletableEntry {
public:
    WinDeletableEntry(HANDLE h, uint32_t attributes, uint64_t size, uint32_t links, std::string final_path)
        : handle_(h),
          attributes_(attributes),
          size_(size),
          links_(links),
          final_path_(std::move(final_path)) {}

    uint32_t attributes() const override { return attributes_; }
    uint64_t size() const override { return size_; }
    const std::string& final_path() const override { return final_path_; }
    uint32_t link_count() const override { return links_; }

    Result<std::vector<std::string>> names() const override {
        const std::string drive = drive_of(final_path_);
        if (drive.empty() || !file_names_listable()) return win_error(ERROR_NOT_SUPPORTED);
        auto wide = file_api_path(final_path_);
        if (!wide) return wide.error();
        std::vector<std::string> out;
        std::vector<wchar_t> buf(MAX_PATH + 1);
        DWORD length = static_cast<DWORD>(buf.size());
        HANDLE find = ::FindFirstFileNameW(wide->c_str(), 0, &length, buf.data());
        if (find == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_MORE_DATA) {
            buf.resize(length + 1);
            length = static_cast<DWORD>(buf.size());
            find = ::FindFirstFileNameW(wide->c_str(), 0, &length, buf.data());
        }
        if (find == INVALID_HANDLE_VALUE) return last_error();
        for (;;) {
            out.push_back(drive + win32::wide_to_utf8_lossy(std::wstring_view(buf.data())));
            length = static_cast<DWORD>(buf.size());
            if (::FindNextFileNameW(find, &length, buf.data())) continue;
            const DWORD err = ::GetLastError();
            if (err == ERROR_MORE_DATA) {
                buf.resize(length + 1);
                length = static_cast<DWORD>(buf.size());
                if (::FindNextFileNameW(find, &length, buf.data())) continue;
            }
            ::FindClose(find);
            if (err != ERROR_HANDLE_EOF && err != ERROR_MORE_DATA) return win_error(err);
            break;
        }
        // The names read by path must be all the names the open entry has.
        if (out.size() != links_) return win_error(ERROR_NOT_SUPPORTED);
        return out;
    }

    Status clear_attributes() override {
        // A second handle to the same open file (no name looked up again), for writing attributes.
        Handle writable(::ReOpenFile(handle_.get(), FILE_WRITE_ATTRIBUTES, kShareAll,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
        if (!writable.valid()) return last_error();
        FILE_BASIC_INFO basic{};
        const DWORD kept =
            attributes_ & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        basic.FileAttributes = kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
        if (!::SetFileInformationByHandle(writable.get(), FileBasicInfo, &basic, sizeof basic))
            return last_error();
        attributes_ = basic.FileAttributes;
        return {};
    }

    Status delete_now() override {
        FILE_DISPOSITION_INFO info{};
        info.DeleteFile = TRUE;
        if (!::SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &info, sizeof info))
            return last_error();
        handle_.close();  // the entry goes when its last handle closes
        return {};
    }

private:
    Handle handle_;
    uint32_t attributes_;
    uint64_t size_;
    uint32_t links_;
    std::string final_path_;
};

}  // namespace

Result<uint32_t> entry_attributes(std::string_view path) {
    auto wide = api_path(path);
    if (!wide) return wide.error();
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    return static_cast<uint32_t>(attributes);
}

Status set_attributes_normal(std::string_view path) {
    auto wide = api_path(path);
    if (!wide) return wide.error();
    if (!::SetFileAttributesW(wide->c_str(), FILE_ATTRIBUTE_NORMAL)) return last_error();
    return {};
}

Result<std::string> resolve_final_path(std::string_view path) {
    auto wide = api_path(path);
    if (!wide) return wide.error();
    Handle h(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return last_error();
    return final_path_of(h.get());
}

Result<std::unique_ptr<DeletableEntry>> open_for_delete(std::string_view path) {
    auto wide = api_path(path);
    if (!wide) return wide.error();
    HANDLE raw =
        ::CreateFileW(wide->c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return last_error();
    Handle h(raw);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) return last_error();
    auto final_path = final_path_of(h.get());
    const bool directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    const uint64_t size =
        directory ? 0 : ((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return std::unique_ptr<DeletableEntry>(new WinDeletableEntry(
        h.release(), info.dwFileAttributes, size, directory ? 1u : static_cast<uint32_t>(info.nNumberOfLinks),
        final_path ? *final_path : std::string()));
}

}  // namespace velmora::platform
