// Held folders through the Win32 and NT file API (see held_folder.h).
// clang-format off
#include <windows.h>
#include <winternl.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include "platform/held_folder.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "utils/winpath.h"

namespace velmora::platform {
namespace {

using win32::Handle;
using win32::last_error;
using win32::win_error;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kFolderOptions = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT;
constexpr ULONG kFileOptions = FILE_NON_DIRECTORY_FILE;

constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);

// Protected (no inherited entries): full control for SYSTEM and Administrators, passed on to
// everything made inside.
constexpr wchar_t kPrivateDescriptor[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

Error bad_name(std::string_view name) {
    return refused_entry_error("名称无效: " + std::string(name));
}

// Opens or makes `name` relative to the folder handle `root`: the name is looked up in that
// folder only, and a reparse point at it is opened itself, never followed.
Result<Handle> open_relative(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG share,
                             ULONG disposition, ULONG options, PSECURITY_DESCRIPTOR descriptor = nullptr) {
    if (!is_single_name(name)) return bad_name(name);
    auto wide = win32::utf8_to_wide(name);
    if (!wide) return wide.error();
    UNICODE_STRING text;
    text.Buffer = wide->data();
    text.Length = static_cast<USHORT>(wide->size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, descriptor);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS status = NtCreateFile(
        &h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
        options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (status == kStatusFileIsADirectory || status == kStatusNotADirectory)
        return refused_entry_error("文件与文件夹不符，拒绝使用: " + std::string(name));
    if (!NT_SUCCESS(status)) return win_error(RtlNtStatusToDosError(status));
    return Handle(h);
}

Result<BY_HANDLE_FILE_INFORMATION> information_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return last_error();
    return info;
}

bool same_place(std::string_view a, std::string_view b) {
    return utils::winpath::normalize_for_compare(a) == utils::winpath::normalize_for_compare(b);
}

FileTime from_large(LARGE_INTEGER value) {
    FILETIME ft;
    ft.dwLowDateTime = value.LowPart;
    ft.dwHighDateTime = static_cast<DWORD>(value.HighPart);
    return win32::from_filetime(ft);
}

DirEntry entry_from(const FILE_ID_BOTH_DIR_INFO& info, const std::string& folder) {
    DirEntry entry;
    const std::wstring_view name(info.FileName, info.FileNameLength / sizeof(wchar_t));
    auto converted = win32::wide_to_utf8(name);
    entry.name_converted = converted.ok();
    entry.name = converted ? *converted : win32::wide_to_utf8_lossy(name);
    entry.path = utils::winpath::join(folder, entry.name);
    entry.info.attributes = win32::attributes_from(info.FileAttributes);
    const FileAttributes& a = entry.info.attributes;
    entry.info.size = a.is_directory ? 0 : static_cast<uint64_t>(info.EndOfFile.QuadPart);
    entry.info.created = from_large(info.CreationTime);
    entry.info.accessed = from_large(info.LastAccessTime);
    entry.info.modified = from_large(info.LastWriteTime);
    return entry;
}

class WinHeldFolder final : public HeldFolder {
public:
    WinHeldFolder(Handle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}

    const std::string& path() const override { return path_; }
    Result<std::string> final_path() const override { return win32::final_path_of(handle_.get()); }

    Result<FileIdentity> identity() const override {
        auto info = information_of(handle_.get());
        if (!info) return info.error();
        return FileIdentity{info->dwVolumeSerialNumber,
                            (static_cast<uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow,
                            info->nNumberOfLinks};
    }

    Result<std::vector<DirEntry>> list() const override {
        // The first read starts the folder's listing afresh, so each list() gives every entry.
        std::vector<DirEntry> out;
        std::vector<unsigned char> buf(64 * 1024);
        for (bool first = true;; first = false) {
            const FILE_INFO_BY_HANDLE_CLASS what =
                first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
            if (!::GetFileInformationByHandleEx(handle_.get(), what, buf.data(),
                                                static_cast<DWORD>(buf.size()))) {
                const DWORD err = ::GetLastError();
                if (err == ERROR_NO_MORE_FILES) break;
                return win_error(err);
            }
            size_t offset = 0;
            for (;;) {
                const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + offset);
                const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
                if (name != L"." && name != L"..") out.push_back(entry_from(*info, path_));
                if (info->NextEntryOffset == 0) break;
                offset += info->NextEntryOffset;
            }
        }
        return out;
    }

    Result<std::unique_ptr<HeldFolder>> create_folder(std::string_view name,
                                                      FolderAccess access) const override {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (access == FolderAccess::Private && !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                                   kPrivateDescriptor, SDDL_REVISION_1, &descriptor, nullptr))
            return last_error();
        auto made = open_relative(handle_.get(), name, kFolderAccess, kShareAll, FILE_CREATE, kFolderOptions,
                                  descriptor);
        if (descriptor) ::LocalFree(descriptor);
        if (!made) return made.error();
        return std::unique_ptr<HeldFolder>(
            new WinHeldFolder(std::move(*made), utils::winpath::join(path_, name)));
    }

    Result<std::unique_ptr<HeldFolder>> open_folder(std::string_view name) const override {
        auto opened = open_relative(handle_.get(), name, kFolderAccess, kShareAll, FILE_OPEN, kFolderOptions);
        if (!opened) return opened.error();
        const std::string shown = utils::winpath::join(path_, name);
        auto info = information_of(opened->get());
        if (!info) return info.error();
        if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return refused_entry_error("是链接或联接点，拒绝使用: " + shown);
        if (Status inside = inside_here(opened->get(), name, shown); !inside) return inside.error();
        return std::unique_ptr<HeldFolder>(new WinHeldFolder(std::move(*opened), shown));
    }

    Result<std::unique_ptr<NewFile>> create_file(std::string_view name) const override {
        auto made = open_relative(handle_.get(), name, GENERIC_WRITE, 0, FILE_CREATE, kFileOptions);
        if (!made) return made.error();
        return win32::adopt_new_file(made->release());
    }

    Result<uint64_t> copy_file_in(std::string_view name, std::string_view source) const override {
        auto wide = win32::file_api_path(source);
        if (!wide) return wide.error();
        Handle in(::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!in.valid()) return last_error();
        auto info = information_of(in.get());
        if (!info) return info.error();
        if (info->dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
            return refused_entry_error("是链接或不是普通文件，拒绝复制: " + std::string(source));
        auto out = open_relative(handle_.get(), name, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, FILE_CREATE,
                                 kFileOptions);
        if (!out) return out.error();
        std::vector<char> buf(1 << 20);
        uint64_t copied = 0;
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
                return last_error();
            if (got == 0) break;
            for (DWORD done = 0; done < got;) {
                DWORD written = 0;
                if (!::WriteFile(out->get(), buf.data() + done, got - done, &written, nullptr))
                    return last_error();
                done += written;
            }
            copied += got;
        }
        if (!::SetFileTime(out->get(), &info->ftCreationTime, &info->ftLastAccessTime,
                           &info->ftLastWriteTime))
            return last_error();
        return copied;
    }

    Result<std::string> read_file(std::string_view name, uint64_t max_bytes) const override {
        auto opened = open_own(name, GENERIC_READ, FILE_SHARE_READ);
        if (!opened) return opened.error();
        LARGE_INTEGER size;
        if (!::GetFileSizeEx(opened->get(), &size)) return last_error();
        if (static_cast<uint64_t>(size.QuadPart) > max_bytes)
            return file_too_large_error(static_cast<uint64_t>(size.QuadPart), max_bytes);
        std::string out;
        std::vector<char> buf(64 * 1024);
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(opened->get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
                return last_error();
            if (got == 0) break;
            out.append(buf.data(), got);
            if (out.size() > max_bytes) return file_too_large_error(out.size(), max_bytes);
        }
        return out;
    }

    Result<std::unique_ptr<HeldFile>> hold_file(std::string_view name) const override {
        // Others may read it (the loader maps the file) but never write, rename or delete it.
        auto opened = open_own(name, GENERIC_READ, FILE_SHARE_READ);
        if (!opened) return opened.error();
        return win32::adopt_held_file(opened->release(), utils::winpath::join(path_, name));
    }

    Status rename_file(std::string_view name, std::string_view new_name) const override {
        if (!is_single_name(new_name)) return bad_name(new_name);
        auto opened = open_own(name, DELETE, kShareAll);
        if (!opened) return opened.error();
        auto wide = win32::utf8_to_wide(new_name);
        if (!wide) return wide.error();
        // The new name relative to this folder's handle, through the file's own handle.
        std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFORMATION) + wide->size() * sizeof(wchar_t));
        auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
        info->ReplaceIfExists = FALSE;
        info->RootDirectory = handle_.get();
        info->FileNameLength = static_cast<ULONG>(wide->size() * sizeof(wchar_t));
        std::copy(wide->begin(), wide->end(), info->FileName);
        IO_STATUS_BLOCK io{};
        const NTSTATUS status = NtSetInformationFile(opened->get(), &io, info, static_cast<ULONG>(buf.size()),
                                                     FileRenameInformation);
        if (!NT_SUCCESS(status)) return win_error(RtlNtStatusToDosError(status));
        return ok_status();
    }

    Status delete_file(std::string_view name) const override {
        auto opened = open_own(name, DELETE, kShareAll);
        if (!opened) return opened.error();
        FILE_DISPOSITION_INFO info{};
        info.DeleteFile = TRUE;
        if (!::SetFileInformationByHandle(opened->get(), FileDispositionInfo, &info, sizeof info))
            return last_error();
        return ok_status();
    }

    Result<std::unique_ptr<ClaimedFile>> claim_file(std::string_view name, bool create) const override {
        // Others may read and write it (the library opens it so) but not rename or delete it.
        auto opened = open_own(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, create);
        if (!opened) return opened.error();
        return std::unique_ptr<ClaimedFile>(
            new WinClaimedFile(std::move(*opened), utils::winpath::join(path_, name)));
    }

private:
    class WinClaimedFile final : public ClaimedFile {
    public:
        WinClaimedFile(Handle handle, std::string shown)
            : handle_(std::move(handle)), shown_(std::move(shown)) {}
        Status confirm(void* library_handle) const override {
            auto mine = information_of(handle_.get());
            if (!mine) return mine.error();
            if (!library_handle) return refused_entry_error("无法确认打开的文件，拒绝使用: " + shown_);
            auto theirs = information_of(static_cast<HANDLE>(library_handle));
            if (!theirs) return theirs.error();
            if (theirs->dwVolumeSerialNumber != mine->dwVolumeSerialNumber ||
                theirs->nFileIndexHigh != mine->nFileIndexHigh ||
                theirs->nFileIndexLow != mine->nFileIndexLow)
                return refused_entry_error("打开的不是检查过的文件，拒绝使用: " + shown_);
            return ok_status();
        }

    private:
        Handle handle_;
        std::string shown_;
    };

    // The entry opened relative to this folder must be there: its final path is this folder's
    // final path plus its name (a link the system followed is refused).
    Status inside_here(HANDLE h, std::string_view name, const std::string& shown) const {
        auto here = final_path();
        auto there = win32::final_path_of(h);
        if (!here) return here.error();
        if (!there) return there.error();
        if (!same_place(*there, utils::winpath::join(*here, name)))
            return refused_entry_error("实际位置不在所在文件夹内，拒绝使用: " + shown);
        return ok_status();
    }

    // One of the program's own files inside (made first when missing and `create`): the entry
    // itself, only a regular file with one name that lies in this folder.
    Result<Handle> open_own(std::string_view name, ACCESS_MASK access, ULONG share,
                            bool create = false) const {
        const auto open = [&](ULONG disposition) {
            return open_relative(handle_.get(), name, access | FILE_READ_ATTRIBUTES, share, disposition,
                                 kFileOptions);
        };
        auto opened = open(FILE_OPEN);
        if (!opened && create && fs_error_kind(opened.error()) == FsErrorKind::NotFound) {
            opened = open(FILE_CREATE);
            if (!opened && fs_error_kind(opened.error()) == FsErrorKind::AlreadyExists)
                opened = open(FILE_OPEN);
        }
        if (!opened) return opened.error();
        const std::string shown = utils::winpath::join(path_, name);
        auto info = information_of(opened->get());
        if (!info) return info.error();
        if (info->dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
            return refused_entry_error("是链接或不是普通文件，拒绝使用: " + shown);
        if (info->nNumberOfLinks != 1)
            return refused_entry_error("文件有多个名称（硬链接），拒绝使用: " + shown);
        if (Status inside = inside_here(opened->get(), name, shown); !inside) return inside.error();
        return std::move(*opened);
    }

    Handle handle_;
    std::string path_;
};

}  // namespace

Result<std::unique_ptr<HeldFolder>> hold_folder(std::string_view path) {
    auto wide = win32::file_api_path(path);
    if (!wide) return wide.error();
    std::string shown(path);
    while (shown.size() > 3 && utils::winpath::is_separator(shown.back())) shown.pop_back();
    Handle h(::CreateFileW(wide->c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return last_error();
    auto info = information_of(h.get());
    if (!info) return info.error();
    if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return refused_entry_error("文件夹是链接或联接点，拒绝使用: " + shown);
    if (!(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return refused_entry_error("不是文件夹，拒绝使用: " + shown);
    auto final = win32::final_path_of(h.get());
    if (!final) return final.error();
    if (!sits_in_own_place(shown, *final))
        return refused_entry_error("文件夹不在其路径所指的位置，拒绝使用: " + shown);
    return std::unique_ptr<HeldFolder>(new WinHeldFolder(std::move(h), shown));
}

}  // namespace velmora::platform
