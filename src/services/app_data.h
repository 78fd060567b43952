// The program's own folder in the user's profile ("%LOCALAPPDATA%\Velmora") and the files it
// keeps there. The user's unelevated programs can change anything below the profile, so the
// program never follows a link or junction planted among its own folders and files: a link at
// one of its folders is removed and a real folder made; a link at one of its files is removed; a
// file of its own with a second name (a hard link to someone else's file) is renamed aside.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::services::app_data {

inline constexpr std::string_view kFolderWasLink = "应用数据目录是重解析点，已改为普通目录: ";
inline constexpr std::string_view kRedirectedAppData = "路径经重解析点或短文件名指向受保护位置: ";
inline constexpr std::string_view kFileWasLink = "应用数据文件是链接，已移除: ";
inline constexpr std::string_view kFileHadNames = "应用数据文件有多个名称（硬链接），已改名为: ";
inline constexpr std::string_view kRefusedOwnFile = "应用数据文件是链接且无法移除: ";

// One of the program's own files it refuses to use: a link it cannot remove, or a file the check
// through its handle refuses. The error reads "应用数据文件是链接且无法移除: {path}" over `cause`.
inline constexpr int kRefusedOwnFileCode = -1002;
Error refused_own_file_error(std::string_view path, Error cause);
// The refusal's own text ("应用数据文件是链接且无法移除: {path}") when `error` is one, at any depth.
std::optional<std::string> refused_own_file_text(const Error& error);

// Tests only: called with the path of each of the program's own files right before it is opened
// through a handle (the history store's names, the rule file), so that a test can plant something
// there at that moment. Pass nullptr to remove.
void set_own_file_open_hook_for_tests(std::function<void(const std::string& path)> hook);
void run_own_file_open_hook(const std::string& path);

// Where a warning goes: the log by default; start-up collects them until logging runs.
using WarnSink = std::function<void(const std::string&)>;
void log_warning(const std::string& text);

// Makes `folder` a real folder, creating it and its missing parents: a link or junction at it
// is removed (never followed) and a real folder made in its place, with a warning.
Status ensure_own_folder(std::string_view folder, const WarnSink& warn = log_warning);

// Start-up: the app-data folder and its "logs", "rules" and "updates" as real folders (as
// ensure_own_folder), and the app-data folder's final path checked: one that lies in another
// profile, a system place or at a drive root is refused (the variable itself may lead to another
// drive).
Status prepare_app_data(std::string_view app_dir, const WarnSink& warn = log_warning);

// Removing a link works through a handle on the link itself; where the system only offers the
// entry it leads to, the link is refused with an error and nothing is done.

// Clears the way for one of the program's own files before it is opened: a link at the name is
// removed (never followed); a file with more than one name is renamed aside
// ("<name>.aside-<unix seconds>"), each with a warning. Nothing at the name, or a regular file
// with one name, is left alone; so is anything else (a folder, a pipe: the caller decides).
Status clear_own_file(std::string_view path, const WarnSink& warn = log_warning);

// Deletes one of the program's own files from its folder, whose final path (links resolved) is
// `folder_final`: through a handle on the entry itself, and only while it is a plain file with
// one name whose final path is still that folder's: never through a link, never a file that has
// another name elsewhere, never where a swapped folder would lead.
Status delete_own_file(std::string_view path, std::string_view folder_final);

// "<path><suffix>" when that name is free, else "<path><suffix>_2", "_3"…
std::string free_name_beside(std::string_view path, std::string_view suffix);

}  // namespace velmora::services::app_data
