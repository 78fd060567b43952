// How an application's uninstaller is started: the program and its parameters by the
// uninstaller's file type, and whether it may run with the elevated program's own rights.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace velmora::commands {

struct ProgramStart {
    std::string program;  // the executable started, by its full path
    std::string parameters;
};

// By the uninstaller's type: an .exe or .com starts itself; an .msi package the system folder's
// msiexec.exe with /i "<package>"; a .cmd or .bat script the system folder's cmd.exe with
// /d /s /c ""<script>" <parameters>" (/d: no AutoRun commands of the user's); Windows' own
// cmd.exe gets /d in front of its parameters. Any other type fails with
// "不支持的卸载程序类型: {extension}".
Result<ProgramStart> uninstaller_start(const std::string& uninstaller, const std::string& parameters);

// Windows' hosts, which run what their parameters name (msiexec, cmd, rundll32, wscript, cscript,
// powershell, regsvr32, mshta), told by the program's file name.
bool is_windows_host(std::string_view program);

// The absolute paths ("X:\...") a parameter text names that exist: from each drive letter, every
// stretch up to a blank, a quote, a comma or a semicolon (or the end) that names an existing
// file or folder.
std::vector<std::string> existing_paths_in(std::string_view parameters);

// The network paths a parameter text names, without looking at them: each stretch from two
// separators ("\\server\share\...", "\\?\UNC\...", "//server/...", also a URL's "//host/...") up
// to a blank, a quote, a comma or a semicolon (or the end). A drive's own forms ("X:\\...",
// "\\?\X:...", "\\.\X:...") are not among them; a doubled separator inside a path is, on the
// safe side.
std::vector<std::string> network_paths_in(std::string_view parameters);

struct ElevationDecision {
    bool elevated = false;
    ProgramStart start;           // as it is to be started (the program's checked final path)
    std::string changeable_path;  // when not elevated: the first path another account can change
};

// Elevated only when only administrators can change the program file and, for a Windows host,
// its parameters name no network path and only administrators can change every existing path
// in them (each named as it is, without a link or short name on the way).
ElevationDecision decide_elevation(const ProgramStart& start);

}  // namespace velmora::commands
