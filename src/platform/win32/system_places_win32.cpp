// The known folders through the shell's known-folder API: their places are machine settings
// only administrators can change, whatever the process environment holds.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include "platform/system_places.h"
#include "platform/win32/wide.h"

namespace velmora::platform {

Result<std::string> known_folder_path(KnownFolder folder) {
    const KNOWNFOLDERID* id = &FOLDERID_ProgramData;
    if (folder == KnownFolder::ProgramFiles) id = &FOLDERID_ProgramFiles;
    if (folder == KnownFolder::ProgramFilesX86) id = &FOLDERID_ProgramFilesX86;
    PWSTR path = nullptr;
    // The place Windows names, whether or not the folder exists now.
    const HRESULT hr = SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    if (FAILED(hr)) {
        CoTaskMemFree(path);
        return win32::win_error(static_cast<unsigned long>(HRESULT_CODE(hr)));
    }
    auto text = win32::wide_to_utf8(path);
    CoTaskMemFree(path);
    return text;
}

}  // namespace velmora::platform
