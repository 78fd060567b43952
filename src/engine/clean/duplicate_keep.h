// A duplicate is deleted only while the copy kept in its place stays: the kept copy must exist as
// a file of its own (no link, not the duplicate itself by another way) with the duplicate's size,
// and must not go in the same clean (a target itself, or inside a folder target).
#pragma once

#include <vector>

#include "engine/clean/clean_model.h"

namespace velmora::engine {

// Whether the duplicate `target` may go in a clean of `targets`. When it may not, logs WARN
// "重复文件的保留副本不存在或也在清理之列，未删除: {path}".
bool kept_copy_stays(const CleanTarget& target, const std::vector<CleanTarget>& targets);

}  // namespace velmora::engine
