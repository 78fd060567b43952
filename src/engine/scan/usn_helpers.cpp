#include "engine/scan/usn_helpers.h"

#include <deque>
#include <exception>
#include <string>

#include "utils/fatal.h"

namespace velmora::engine {

DirectoryMap directory_map(const std::vector<IndexRecord>& records) {
    DirectoryMap map;
    for (const auto& r : records)
        if (r.is_dir) map[r.frn] = &r;
    return map;
}

ChildDirMap child_dirs_by_parent(const std::vector<IndexRecord>& records) {
    ChildDirMap map;
    for (const auto& r : records)
        if (r.is_dir) map[platform::record_number_of(r.parent_frn)].push_back(&r);
    return map;
}

DirectorySet collect_subtree_dirs(const ChildDirMap& children,
                                  const std::vector<const IndexRecord*>& starts) {
    DirectorySet set;
    std::deque<RecordNumber> queue;
    for (const IndexRecord* s : starts) queue.push_back(platform::record_number_of(s->frn));
    while (!queue.empty()) {
        RecordNumber n = queue.front();
        queue.pop_front();
        if (!set.insert(n).second) continue;
        if (children.empty()) continue;
        auto it = children.find(n);
        if (it == children.end()) continue;
        for (const IndexRecord* child : it->second) queue.push_back(platform::record_number_of(child->frn));
    }
    return set;
}

std::vector<const IndexRecord*> files_in_dirs(const std::vector<IndexRecord>& records,
                                              const DirectorySet& dirs) {
    std::vector<const IndexRecord*> out;
    out.reserve(4);
    if (dirs.empty()) return out;
    for (const auto& r : records)
        if (!r.is_dir && dirs.count(platform::record_number_of(r.parent_frn))) out.push_back(&r);
    return out;
}

WorkerPool& shared_stat_pool() {
    // Built once, even when several scanners ask at the same time; a pool that cannot start its
    // threads ends the asking scanner task.
    static WorkerPool* pool = [] {
        try {
            return new WorkerPool(16, "stat");
        } catch (const std::exception& e) {
            fatal(std::string("初始化共享 stat 线程池失败: ") + e.what());
        }
    }();
    return *pool;
}

}  // namespace velmora::engine
