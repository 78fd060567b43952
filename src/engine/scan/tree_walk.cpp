#include "engine/scan/tree_walk.h"

#include <vector>

namespace velmora::engine {
namespace {

struct Walker {
    const WalkOptions& options;
    const std::function<WalkStep(const WalkEntry&)>& visit;
    const std::function<WalkStep(const std::string&, const Error&)>& on_error;
    bool stopped = false;

    void report(const std::string& path, const Error& error) {
        if (on_error && on_error(path, error) == WalkStep::Stop) stopped = true;
    }

    void enter(const std::string& folder, size_t depth) {
        if (depth >= options.max_depth) return;
        auto entries = platform::list_directory(folder);
        if (!entries) {
            report(folder, entries.error());
            return;
        }
        if (options.listed) options.listed(folder, entries->size());
        for (auto& e : *entries) {
            if (stopped) return;
            WalkEntry entry{std::move(e.path), std::move(e.name), e.info, depth + 1};
            const WalkStep step = visit(entry);
            if (step == WalkStep::Stop) {
                stopped = true;
                return;
            }
            if (step == WalkStep::Continue && entry.is_folder()) enter(entry.path, depth + 1);
        }
    }
};

}  // namespace

bool walk_tree(std::string_view root, const WalkOptions& options,
               const std::function<WalkStep(const WalkEntry&)>& visit,
               const std::function<WalkStep(const std::string&, const Error&)>& on_error) {
    Walker walker{options, visit, on_error};
    std::string path(root);
    auto info = platform::symlink_metadata(path);
    if (!info) {
        walker.report(path, info.error());
        return false;
    }
    WalkEntry entry{path, "", *info, 0};
    if (const size_t cut = path.find_last_of("\\/"); cut != std::string::npos)
        entry.name = path.substr(cut + 1);
    if (options.include_root) {
        const WalkStep step = visit(entry);
        if (step != WalkStep::Continue) return true;
    }
    if (entry.is_folder()) walker.enter(path, 0);
    return true;
}

}  // namespace velmora::engine
