// Pieces the stand-in's file code shares: the file objects of exclusive_file.h made from a
// descriptor already opened and checked (the held folder's relative opens), an entry's metadata
// from its lstat, and the order NTFS lists a folder in. Only posix code includes this.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/exclusive_file.h"
#include "platform/file_system.h"

namespace velmora::platform::sim {

// A NewFile writing through `fd`, and a HeldFile reading through `fd`; both close it.
std::unique_ptr<NewFile> adopt_new_file(int fd);
std::unique_ptr<HeldFile> adopt_held_file(int fd, std::string path);

// The metadata of the entry at the host path `host` from its own lstat `st` (a symlink is a
// reparse point; a folder one when it leads to a folder inside the machine).
FileInfo entry_info(const std::string& host, const struct stat& st);

// Sorts a listing as NTFS lists a folder: by the upper-cased UTF-16 names.
void sort_in_ntfs_order(std::vector<DirEntry>& entries);

}  // namespace velmora::platform::sim
