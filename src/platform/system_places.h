// The system's own places as Windows names them, never as the environment says: a standard user
// sets the environment of the programs they start (HKCU\Environment), so SystemRoot, windir,
// SystemDrive, ProgramData and ProgramFiles lead nowhere the elevated program acts.
//
// win32: GetSystemWindowsDirectoryW; the known folders ProgramData, ProgramFiles and
// ProgramFilesX86 (SHGetKnownFolderPath), which only administrators can move.
// posix (simulated machine): machine.json's "system_folders", each key optional:
//   "system_folders": {"windows": "C:\\Windows", "program_data": "C:\\ProgramData",
//                      "program_files": "C:\\Program Files",
//                      "program_files_x86": "C:\\Program Files (x86)"}
// (the values shown are the defaults).
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

struct SystemPlaces {
    std::string windows;       // the Windows folder, "C:\Windows"
    std::string system_drive;  // the Windows folder's drive, "C:"
    // The known folders, each only when it lies on the system drive (else empty: a folder Windows
    // names elsewhere is no system place of the system drive).
    std::string program_data;       // "C:\ProgramData"
    std::string program_files;      // "C:\Program Files"
    std::string program_files_x86;  // "C:\Program Files (x86)"
};

// The places as Windows names them now, in plain form ("X:\a\b", no trailing separator). Fails
// when the Windows folder cannot be told or is no absolute path on a drive.
Result<SystemPlaces> system_places();

// True when `drive` ("C:", "c:"; a drive letter and a colon, nothing else) is the drive of the
// Windows folder. False when the Windows folder cannot be told.
bool is_system_drive_letter(std::string_view drive);

// The known folders system_places() asks Windows for.
enum class KnownFolder { ProgramData, ProgramFiles, ProgramFilesX86 };

// One known folder's path as Windows answers it (not checked). Implemented per lane.
Result<std::string> known_folder_path(KnownFolder folder);

}  // namespace velmora::platform
