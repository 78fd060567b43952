// Pieces the win32 file code shares: a handle closed at scope end, where an open handle really
// is, file times and attribute bits as the file facility reports them, and the file objects of
// exclusive_file.h made from a handle already opened and checked.
// Only win32 code includes this.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "utils/result.h"

namespace velmora::platform::win32 {

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            close();
            h_ = other.release();
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void close() {
        if (valid()) ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

// "\\?\C:\a" -> "C:\a", "\\?\UNC\srv\share" -> "\\srv\share".
std::string plain_form(std::wstring_view final_path);

// Where the open handle really is (GetFinalPathNameByHandleW, normalised, DOS volume name), in
// plain form.
Result<std::string> final_path_of(HANDLE h);

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kEpochDifference = 116444736000000000LL;

// A Windows file time as seconds and nanoseconds since the Unix epoch.
FileTime from_filetime(const FILETIME& ft);

// The FILE_ATTRIBUTE_* bits as the file facility reports them.
FileAttributes attributes_from(DWORD raw);

// A NewFile writing through `h` (opened for writing), and a HeldFile reading through `h`
// (opened for reading, others denied writing, renaming and deleting). Both close it.
std::unique_ptr<NewFile> adopt_new_file(HANDLE h);
std::unique_ptr<HeldFile> adopt_held_file(HANDLE h, std::string path);

}  // namespace velmora::platform::win32
