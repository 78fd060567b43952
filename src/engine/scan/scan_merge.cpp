// merge_and_dedup: every path once, at its highest risk; nested folders folded into their
// parents; a duplicate left out when its kept copy is offered too; analysis-only categories
// untouched.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/safety/left_out_log.h"
#include "engine/scan/scan_orchestrator.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {

// Sum of sizes and the risk of the highest-ranked item (the last one among equals).
void recompute(ScanCategory& category) {
    uint64_t total = 0;
    const ScanItem* top = nullptr;
    for (const auto& item : category.items) {
        utils::add_saturating(total, item.size_bytes);
        if (!top || risk_rank(item.risk_level) >= risk_rank(top->risk_level)) top = &item;
    }
    category.total_bytes = total;
    if (top) category.risk_level = top->risk_level;
}

// `key` is `base` or lies below it (both lower-cased keys).
bool at_or_below(const std::string& key, const std::string& base) {
    if (key.size() < base.size() || key.compare(0, base.size(), base) != 0) return false;
    return key.size() == base.size() || key[base.size()] == '\\' || key[base.size()] == '/';
}

// Leaves out every duplicate whose kept copy another category offers (itself, or inside an
// offered folder): choosing both would delete every copy.
void drop_duplicates_of_offered(std::vector<ScanCategory>& categories, LeftOutLog* left_out) {
    struct Offered {
        std::string key;
        size_t category;
        bool is_directory;
    };
    std::vector<Offered> offered;
    bool any_kept = false;
    for (size_t c = 0; c < categories.size(); ++c) {
        if (is_info_category(categories[c].id)) continue;
        for (const auto& item : categories[c].items) {
            offered.push_back({utils::to_lower_unicode(item.path), c, item.is_directory});
            any_kept = any_kept || item.kept_path.has_value();
        }
    }
    if (!any_kept) return;
    auto offered_elsewhere = [&](const std::string& kept, size_t own) {
        for (const auto& o : offered) {
            if (o.category == own) continue;
            if (o.key == kept || (o.is_directory && at_or_below(kept, o.key))) return true;
        }
        return false;
    };
    for (size_t c = 0; c < categories.size(); ++c) {
        ScanCategory& category = categories[c];
        if (is_info_category(category.id)) continue;
        const size_t before = category.items.size();
        std::erase_if(category.items, [&](const ScanItem& item) {
            if (!item.kept_path || !offered_elsewhere(utils::to_lower_unicode(*item.kept_path), c))
                return false;
            if (left_out)
                left_out->record(item.path, item.rule_id, "保留副本也在可清理项中: " + *item.kept_path);
            return true;
        });
        if (category.items.size() != before) recompute(category);
    }
    std::erase_if(categories,
                  [](const ScanCategory& c) { return !is_info_category(c.id) && c.items.empty(); });
}

}  // namespace

std::vector<ScanCategory> merge_and_dedup(std::vector<ScanCategory> categories, LeftOutLog* left_out) {
    // Keys once per item, in the same order as the items.
    std::vector<std::vector<std::string>> keys(categories.size());
    std::unordered_map<std::string, uint8_t> best;
    for (size_t c = 0; c < categories.size(); ++c) {
        if (is_info_category(categories[c].id)) continue;
        keys[c].reserve(categories[c].items.size());
        for (const auto& item : categories[c].items) {
            keys[c].push_back(utils::to_lower_unicode(item.path));
            const uint8_t rank = risk_rank(item.risk_level);
            auto [it, inserted] = best.emplace(keys[c].back(), rank);
            if (!inserted && rank > it->second) it->second = rank;
        }
    }

    // First pass: each key kept once, in the first category where it has its best rank.
    struct Kept {
        ScanCategory category;
        std::vector<std::string> keys;  // empty for analysis-only categories
    };
    std::vector<Kept> first;
    std::unordered_set<std::string> kept_keys;
    for (size_t c = 0; c < categories.size(); ++c) {
        ScanCategory& category = categories[c];
        if (is_info_category(category.id)) {
            first.push_back({std::move(category), {}});
            continue;
        }
        std::vector<ScanItem> items;
        std::vector<std::string> item_keys;
        for (size_t i = 0; i < category.items.size(); ++i) {
            const std::string& key = keys[c][i];
            if (risk_rank(category.items[i].risk_level) != best[key]) continue;
            if (!kept_keys.insert(key).second) continue;
            items.push_back(std::move(category.items[i]));
            item_keys.push_back(key);
        }
        if (items.empty()) continue;
        category.items = std::move(items);
        recompute(category);
        first.push_back({std::move(category), std::move(item_keys)});
    }

    // Nested folders: shortest keys first; a folder inside an accepted folder of at least its
    // risk is nested.
    struct Dir {
        std::string key;
        uint8_t rank;
    };
    std::vector<Dir> dirs;
    for (const auto& k : first) {
        if (is_info_category(k.category.id)) continue;
        for (size_t i = 0; i < k.category.items.size(); ++i)
            if (k.category.items[i].is_directory)
                dirs.push_back({k.keys[i], risk_rank(k.category.items[i].risk_level)});
    }
    std::stable_sort(dirs.begin(), dirs.end(), [](const Dir& a, const Dir& b) {
        if (a.key.size() != b.key.size()) return a.key.size() < b.key.size();
        return a.key < b.key;  // std::string compares bytes as unsigned char
    });
    std::vector<const Dir*> accepted;
    std::unordered_set<std::string> nested;
    for (const Dir& d : dirs) {
        bool is_nested = false;
        for (const Dir* parent : accepted) {
            const std::string& p = parent->key;
            if (p.size() < d.key.size() && d.key.compare(0, p.size(), p) == 0 &&
                (d.key[p.size()] == '\\' || d.key[p.size()] == '/') && parent->rank >= d.rank) {
                is_nested = true;
                break;
            }
        }
        if (is_nested)
            nested.insert(d.key);
        else
            accepted.push_back(&d);
    }

    std::vector<ScanCategory> out;
    out.reserve(first.size());
    for (auto& k : first) {
        if (nested.empty() || is_info_category(k.category.id)) {
            out.push_back(std::move(k.category));
            continue;
        }
        std::vector<ScanItem> items;
        for (size_t i = 0; i < k.category.items.size(); ++i) {
            if (k.category.items[i].is_directory && nested.count(k.keys[i])) continue;
            items.push_back(std::move(k.category.items[i]));
        }
        if (items.empty()) continue;
        k.category.items = std::move(items);
        recompute(k.category);
        out.push_back(std::move(k.category));
    }
    drop_duplicates_of_offered(out, left_out);
    return out;
}

}  // namespace velmora::engine
