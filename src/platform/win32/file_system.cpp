// The file facility on Windows: the wide Win32 file API, with "\\?\" paths.
#include "platform/file_system.h"

#include <windows.h>

#include <optional>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

using win32::attributes_from;
using win32::file_api_path;
using win32::from_filetime;
using win32::kEpochDifference;
using win32::last_error;
using win32::win_error;

FILETIME to_filetime(FileTime t) {
    int64_t ticks = t.seconds * 10000000 + t.nanoseconds / 100 + kEpochDifference;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

FileInfo info_from(DWORD attrs, DWORD size_high, DWORD size_low, const FILETIME& created,
                   const FILETIME& accessed, const FILETIME& written) {
    FileInfo info;
    info.attributes = attributes_from(attrs);
    info.size = info.attributes.is_directory ? 0 : ((static_cast<uint64_t>(size_high) << 32) | size_low);
    info.created = from_filetime(created);
    info.accessed = from_filetime(accessed);
    info.modified = from_filetime(written);
    return info;
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Status write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return last_error();
        bytes.remove_prefix(written);
    }
    return {};
}

class WinAppendFile final : public AppendFile {
public:
    explicit WinAppendFile(HANDLE h) : handle_(h) {}
    Status write(std::string_view bytes) override { return write_all(handle_.h, bytes); }
    Status flush() override {
        if (!::FlushFileBuffers(handle_.h)) return last_error();
        return {};
    }

private:
    Handle handle_;
};

class WinReadOnlyFile final : public ReadOnlyFile {
public:
    explicit WinReadOnlyFile(HANDLE h) : handle_(h) {}

    Result<uint64_t> length() override {
        LARGE_INTEGER size;
        if (!::GetFileSizeEx(handle_.h, &size)) return last_error();
        return static_cast<uint64_t>(size.QuadPart);
    }

    Result<size_t> read_at(uint64_t offset, void* buffer, size_t size) override {
        auto* out = static_cast<char*>(buffer);
        size_t done = 0;
        while (done < size) {
            const uint64_t at = offset + done;
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(at & 0xFFFFFFFF);
            where.OffsetHigh = static_cast<DWORD>(at >> 32);
            const size_t left = size - done;
            DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
            DWORD n = 0;
            if (!::ReadFile(handle_.h, out + done, chunk, &n, &where)) {
                DWORD err = ::GetLastError();
                if (err == ERROR_HANDLE_EOF) break;
                return win_error(err);
            }
            if (n == 0) break;
            done += n;
        }
        return done;
    }

    Result<FileIdentity> identity() override {
        BY_HANDLE_FILE_INFORMATION bhfi;
        if (!::GetFileInformationByHandle(handle_.h, &bhfi)) return last_error();
        return FileIdentity{bhfi.dwVolumeSerialNumber,
                            (static_cast<uint64_t>(bhfi.nFileIndexHigh) << 32) | bhfi.nFileIndexLow,
                            bhfi.nNumberOfLinks};
    }

private:
    Handle handle_;
};

// "C:\a\b\" -> "C:\a\b" for joining names (a drive root keeps its backslash).
std::string join_base(std::string_view path) {
    std::string base(path);
    while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    if (base.empty() || (base.back() != '\\' && base.back() != '/')) base += '\\';
    return base;
}

}  // namespace

Status create_directories(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    const std::wstring& p = *wide;
    // The first component that may be created follows the root: "\\?\C:\" or "\\?\UNC\srv\share\".
    size_t start;
    if (p.starts_with(L"\\\\?\\UNC\\")) {
        start = p.find(L'\\', 8);
        start = start == std::wstring::npos ? p.size() : p.find(L'\\', start + 1);
        if (start == std::wstring::npos) start = p.size();
    } else if (p.starts_with(L"\\\\?\\") && p.size() >= 7 && p[5] == L':') {
        start = 7;
    } else {
        start = 0;
    }
    for (size_t pos = start; pos <= p.size(); ++pos) {
        if (pos != p.size() && p[pos] != L'\\') continue;
        if (pos <= start) continue;
        std::wstring prefix = p.substr(0, pos);
        if (::CreateDirectoryW(prefix.c_str(), nullptr)) continue;
        DWORD err = ::GetLastError();
        if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) return win_error(err);
        DWORD attrs = ::GetFileAttributesW(prefix.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) return win_error(err);
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return win_error(ERROR_ALREADY_EXISTS);
    }
    DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return win_error(ERROR_ALREADY_EXISTS);
    return {};
}

Status write_file(std::string_view path, std::string_view bytes) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    Handle h(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return last_error();
    return write_all(h.h, bytes);
}

Status write_new_file(std::string_view path, std::string_view bytes) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    Handle h(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return last_error();
    return write_all(h.h, bytes);
}

Result<std::string> read_file(std::string_view path, uint64_t max_bytes) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    Handle h(::CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return last_error();
    // Only a file on disk is read: a pipe or a device could hold the caller.
    if (::GetFileType(h.h) != FILE_TYPE_DISK) return not_a_regular_file_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.h, &info)) return last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return not_a_regular_file_error();
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) return file_too_large_error(size, max_bytes);
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.h, buf, sizeof buf, &n, nullptr)) return last_error();
        if (n == 0) break;
        out.append(buf, n);
        if (out.size() > max_bytes) return file_too_large_error(out.size(), max_bytes);  // it grew
    }
    return out;
}

Result<std::unique_ptr<AppendFile>> open_append(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    HANDLE h = ::CreateFileW(wide->c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return std::unique_ptr<AppendFile>(new WinAppendFile(h));
}

Result<std::unique_ptr<AppendFile>> create_append_new(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    HANDLE h =
        ::CreateFileW(wide->c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return std::unique_ptr<AppendFile>(new WinAppendFile(h));
}

Result<uint32_t> name_count(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    Handle h(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return last_error();
    BY_HANDLE_FILE_INFORMATION bhfi;
    if (!::GetFileInformationByHandle(h.h, &bhfi)) return last_error();
    return static_cast<uint32_t>(bhfi.nNumberOfLinks);
}

namespace {

// The entries of a folder, at most `max_entries` of them. With `failures`, a failure of
// FindNextFileW part-way ends the listing with what was read and keeps its error; without, it
// fails the listing.
Result<std::vector<DirEntry>> list_entries(std::string_view path, size_t max_entries,
                                           std::vector<Error>* failures) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    std::wstring pattern = *wide;
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) {
            // An empty folder has no entries at all (not even "."), e.g. a drive root.
            DWORD attrs = ::GetFileAttributesW(wide->c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
                return std::vector<DirEntry>{};
        }
        return win_error(err);
    }
    std::string base = join_base(path);
    std::vector<DirEntry> out;
    for (;;) {
        std::wstring_view name = data.cFileName;
        if (name != L"." && name != L".." && out.size() >= max_entries) {
            ::FindClose(find);
            break;
        }
        if (name != L"." && name != L"..") {
            DirEntry entry;
            entry.name = win32::wide_to_utf8_lossy(name);
            entry.name_converted = win32::wide_to_utf8(name).ok();
            entry.path = base + entry.name;
            entry.info = info_from(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                                   data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime);
            out.push_back(std::move(entry));
        }
        if (!::FindNextFileW(find, &data)) {
            DWORD err = ::GetLastError();
            ::FindClose(find);
            if (err == ERROR_NO_MORE_FILES) break;
            if (!failures) return win_error(err);
            failures->push_back(win_error(err));
            break;
        }
    }
    return out;
}

}  // namespace

Result<std::vector<DirEntry>> list_directory(std::string_view path, size_t max_entries) {
    return list_entries(path, max_entries, nullptr);
}

Result<PartialListing> list_directory_partial(std::string_view path) {
    PartialListing out;
    auto entries = list_entries(path, SIZE_MAX, &out.failures);
    if (!entries) return entries.error();
    out.entries = std::move(*entries);
    return out;
}

Result<std::unique_ptr<ReadOnlyFile>> open_read_only(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return std::unique_ptr<ReadOnlyFile>(new WinReadOnlyFile(h));
}

// The entry as its folder lists it. Windows refuses even an attribute read of some files that
// the system holds open (hiberfil.sys, pagefile.sys) with a sharing violation; the folder's
// listing still shows them with their size.
std::optional<FileInfo> listed_entry(const std::wstring& wide_path) {
    WIN32_FIND_DATAW data;
    HANDLE find =
        ::FindFirstFileExW(wide_path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    ::FindClose(find);
    return info_from(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftCreationTime,
                     data.ftLastAccessTime, data.ftLastWriteTime);
}

Result<FileInfo> metadata(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    Handle h(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) {
            if (auto listed = listed_entry(*wide)) return *listed;
            ::SetLastError(ERROR_SHARING_VIOLATION);
        }
        return last_error();
    }
    BY_HANDLE_FILE_INFORMATION bhfi;
    if (!::GetFileInformationByHandle(h.h, &bhfi)) return last_error();
    return info_from(bhfi.dwFileAttributes, bhfi.nFileSizeHigh, bhfi.nFileSizeLow, bhfi.ftCreationTime,
                     bhfi.ftLastAccessTime, bhfi.ftLastWriteTime);
}

Result<FileInfo> symlink_metadata(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) {
            if (auto listed = listed_entry(*wide)) return *listed;
            ::SetLastError(ERROR_SHARING_VIOLATION);
        }
        return last_error();
    }
    return info_from(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftCreationTime,
                     data.ftLastAccessTime, data.ftLastWriteTime);
}

bool exists(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return false;
    if (::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    return ::GetLastError() == ERROR_SHARING_VIOLATION && listed_entry(*wide).has_value();
}

bool is_regular_file(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return false;
    const DWORD attrs = ::GetFileAttributesW(wide->c_str());
    return attrs != INVALID_FILE_ATTRIBUTES &&
           !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

Status remove_file(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    if (!::DeleteFileW(wide->c_str())) return last_error();
    return {};
}

Status remove_directory(std::string_view path) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    if (!::RemoveDirectoryW(wide->c_str())) return last_error();
    return {};
}

Status rename_replace(std::string_view from, std::string_view to) {
    auto src = file_api_path(from);
    if (!src) return src.error();
    auto dst = file_api_path(to);
    if (!dst) return dst.error();
    if (!::MoveFileExW(src->c_str(), dst->c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
    return {};
}

Status set_modified_time(std::string_view path, FileTime modified) {
    auto wide = file_api_path(path);
    if (!wide) return wide.error();
    Handle h(::CreateFileW(wide->c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return last_error();
    FILETIME ft = to_filetime(modified);
    if (!::SetFileTime(h.h, nullptr, nullptr, &ft)) return last_error();
    return {};
}

FsErrorKind fs_error_kind(const Error& error) {
    switch (static_cast<DWORD>(error.code())) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
        case ERROR_NOT_READY: return FsErrorKind::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return FsErrorKind::PermissionDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE: return FsErrorKind::InUse;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return FsErrorKind::AlreadyExists;
        case ERROR_DIR_NOT_EMPTY: return FsErrorKind::NotEmpty;
        case ERROR_FILENAME_EXCED_RANGE: return FsErrorKind::PathTooLong;
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY: return FsErrorKind::InvalidName;
        default: return FsErrorKind::Other;
    }
}

}  // namespace velmora::platform
