#include "support/fixture_index.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/file_system.h"
#include "utils/unicode_lower.h"

namespace velmora::testing {
namespace {

using platform::FileReference;
using platform::IndexRecord;

class Builder {
public:
    explicit Builder(bool sizes) { index_.file_sizes = sizes; }

    // The reference of the folder `path` ("C:\a\b"), creating records for it and its parents.
    FileReference folder(const std::string& path) {
        const std::string key = utils::to_lower_unicode(path);
        if (auto it = folders_.find(key); it != folders_.end()) return it->second;
        const size_t cut = path.find_last_of('\\');
        if (cut == std::string::npos || cut < 2 || path.size() <= 3) return root_;
        const std::string parent = cut == 2 ? path.substr(0, 3) : path.substr(0, cut);
        const FileReference parent_ref = parent.size() <= 3 ? root_ : folder(parent);
        const FileReference ref = add(path.substr(cut + 1), parent_ref, true, 0);
        folders_[key] = ref;
        return ref;
    }

    void walk(const std::string& path, FileReference ref) {
        auto entries = platform::list_directory(path);
        ASSERT_TRUE(entries.ok()) << path;
        for (const auto& e : *entries) {
            const bool dir = e.info.attributes.is_directory;
            const FileReference child = add(e.name, ref, dir, dir ? 0 : e.info.size);
            if (dir && !e.info.attributes.is_reparse_point) {
                folders_[utils::to_lower_unicode(e.path)] = child;
                walk(e.path, child);
            }
        }
    }

    platform::VolumeIndex take() { return std::move(index_); }

private:
    FileReference add(const std::string& name, FileReference parent, bool dir, uint64_t size) {
        const FileReference ref = (1ull << 48) | next_++;
        index_.records.push_back(IndexRecord{name, ref, parent, index_.file_sizes ? size : 0, dir});
        return ref;
    }

    platform::VolumeIndex index_;
    const FileReference root_ = (5ull << 48) | 5;
    uint64_t next_ = 64;
    std::map<std::string, FileReference> folders_;
};

}  // namespace

platform::VolumeIndex index_of_folders(const std::vector<std::string>& folders, bool sizes) {
    Builder b(sizes);
    for (const auto& f : folders) {
        std::string path = f;
        while (path.size() > 3 && path.back() == '\\') path.pop_back();
        b.walk(path, b.folder(path));
    }
    return b.take();
}

platform::VolumeIndex index_of_folder(const std::string& folder, bool sizes) {
    return index_of_folders({folder}, sizes);
}

}  // namespace velmora::testing
