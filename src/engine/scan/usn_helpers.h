// Queries the scanners run over a built volume index. All maps and sets borrow the index's
// records; none copies a name.
#pragma once

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ntfs.h"
#include "platform/volume_index.h"
#include "utils/worker_pool.h"

namespace velmora::engine {

using platform::DirectoryMap;
using platform::FileReference;
using platform::IndexRecord;
using platform::RecordNumber;

// Record number of a parent -> the directory records below it, in index order.
using ChildDirMap = std::unordered_map<RecordNumber, std::vector<const IndexRecord*>>;
// Record numbers of directories.
using DirectorySet = std::unordered_set<RecordNumber>;

// Every directory under its full reference; the later of two records with one reference wins.
DirectoryMap directory_map(const std::vector<IndexRecord>& records);

// Directories grouped by the record number of their parent.
ChildDirMap child_dirs_by_parent(const std::vector<IndexRecord>& records);

// The start directories and every directory below them (cycles end).
DirectorySet collect_subtree_dirs(const ChildDirMap& children, const std::vector<const IndexRecord*>& starts);

// The files (not directories) whose parent is in the set, in index order.
std::vector<const IndexRecord*> files_in_dirs(const std::vector<IndexRecord>& records,
                                              const DirectorySet& dirs);

// The process-wide pool of 16 threads for per-file metadata calls, created once on first use.
WorkerPool& shared_stat_pool();

}  // namespace velmora::engine
