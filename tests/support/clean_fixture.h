// Machine states the clean side's tests set up: files held open, attribute bits, links and
// running processes, on both lanes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// Keeps a file from being deleted while the object lives (posix: listed under machine.json's
// "in_use"; win32: opened without any sharing).
class HeldOpen {
public:
    explicit HeldOpen(const std::string& path);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

private:
    std::string path_;
    void* handle_ = nullptr;
};

// Gives the entry Windows attribute bits (readonly 0x1, hidden 0x2, system 0x4) besides its
// folder bit (posix: machine.json's "file_attributes"; win32: SetFileAttributesW).
void set_attribute_bits(const std::string& path, uint32_t bits);

// Creates the file (and its folders) with `size` bytes without writing them: a sparse file on the
// host (posix: truncated on the host; win32: SetEndOfFile).
void make_sized_file(const std::string& path, uint64_t size);

// Lets the process write machine-wide settings (posix: machine.json's "elevation"; win32:
// nothing, Wine's user is an administrator).
void make_elevated();

// Names the system's folders where the program finds them, as machine.json's "system_folders"
// ({"windows", "D:\\Win"}, {"program_data", ...}). posix only: Windows names its own folders, so
// the Windows lane returns false and changes nothing.
bool place_system_folders(const std::map<std::string, std::string>& folders);

// Makes `sid` (a SID text) the owner of the file or folder (posix: machine.json's
// "folder_owners"). False where the lane cannot: under Wine every file belongs to the prefix's
// one user and no other owner can be set.
bool set_owner(const std::string& path, const std::string& sid);

// Makes the user the test runs as the owner of the file or folder, as for one the user made
// (posix: machine.json's "folder_owners"; under Wine every file is that user's already).
void own_by_current_user(const std::string& path);

// Makes `link` a symbolic link to `target` (both Windows paths), as a host symlink on both
// lanes (under Wine through the Unix side, since Wine makes no links itself). False when the
// lane cannot make one.
bool make_link(const std::string& link, const std::string& target);

// True where the file system acts on a link as on the entry it leads to (Wine: host symlinks made
// by make_link are deleted, moved and opened as their targets), so the program can only refuse
// such a link, never remove it.
bool links_act_as_targets();

// Gives the file `target` a second name `link` (a hard link; both Windows paths, on one drive).
// False when the lane cannot make one.
bool make_hard_link(const std::string& link, const std::string& target);

// Replaces the folder `path` (removed with its content) by a link to `target`.
bool swap_for_link(const std::string& path, const std::string& target);

// Runs a process whose executable is named `exe_name` while the object lives (posix: listed
// under machine.json's "processes"; win32: the canned tool copied under that name and started).
class RunningProcess {
public:
    explicit RunningProcess(const std::string& exe_name);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    bool started() const { return started_; }

private:
    std::string exe_name_;
    std::string copy_path_;
    void* process_ = nullptr;
    bool started_ = false;
};

// The host's view of a Windows path's bytes and listing, for checking that nothing changed:
// a file's content, or a folder's sorted "name:size" lines, recursively.
std::string snapshot_of(const std::string& path);

}  // namespace velmora::testing
