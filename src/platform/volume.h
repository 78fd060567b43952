// The volume facility: raw access to a volume by its device path ("\\.\C:"), the volume control
// calls of the change journal, and the drive queries the journal activation needs.
//
// Every failure is an Error whose code() is the Win32 error code (GetLastError() on Windows; the
// stand-in reports the code Windows would).
//
// win32: CreateFileW / SetFilePointerEx / ReadFile / DuplicateHandle / DeviceIoControl.
// posix: the simulated machine under VELMORA_SIM_ROOT (see posix/volume_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

// Win32 error codes the NTFS code tells apart.
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;

// Volume control codes.
// (Drive letters, drive types and file-system names come from platform/drives.h.)
inline constexpr uint32_t kFsctlEnumUsnData = 0x000900B3;
inline constexpr uint32_t kFsctlCreateUsnJournal = 0x000900E7;

enum class VolumeAccess {
    Read,       // FILE_READ_DATA | FILE_READ_ATTRIBUTES
    ReadWrite,  // FILE_READ_DATA | FILE_WRITE_DATA
};

// An open volume handle; destroying it closes the handle.
class Volume {
public:
    virtual ~Volume() = default;

    // Moves the handle's file position to `offset` from the start (FILE_BEGIN).
    virtual Status seek(uint64_t offset) = 0;
    // One synchronous read at the file position; returns the bytes read (0 at the end).
    // Raw volume reads must start and end on sector boundaries.
    virtual Result<size_t> read(void* buffer, size_t length) = 0;
    // A second handle to the same volume with the same access (it shares the file position).
    virtual Result<std::unique_ptr<Volume>> duplicate() = 0;
    // One volume control call (DeviceIoControl); returns the bytes written to `out`.
    virtual Result<size_t> control(uint32_t code, const void* in, size_t in_length, void* out,
                                   size_t out_length) = 0;
};

// Opens the volume of a device path such as "\\.\C:" with share read and write, OPEN_EXISTING.
Result<std::unique_ptr<Volume>> open_volume(std::string_view device_path, VolumeAccess access);

// The system's message for a Win32 error code, without a trailing line break.
std::string system_error_message(uint32_t code);

}  // namespace velmora::platform
