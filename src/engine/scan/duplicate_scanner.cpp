#include "engine/scan/duplicate_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "engine/safety/user_places.h"
#include "engine/scan/tree_walk.h"
#include "engine/scan/usn_helpers.h"
#include "platform/environment.h"
#include "utils/duration_text.h"
#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/siphash.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace duplicates {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::duplicate_scanner";

constexpr size_t kEdgeBytes = 4'096;
constexpr size_t kConfirmChunk = 262'144;

// Folder names never searched. "AppData" holds per-user programs and side-by-side versions
// whose identical data files are in use: the shortest-path rule could pick the live copy.
constexpr std::array<std::string_view, 11> kExcludedNames = {
    "windows",     "program files", "program files (x86)",
    "programdata", "$recycle.bin",  "system volume information",
    ".git",        "node_modules",  ".cargo",
    ".rustup",     "appdata"};

bool is_excluded_name(std::string_view name) {
    const std::string lower = utils::to_lower_ascii(name);
    return std::find(kExcludedNames.begin(), kExcludedNames.end(), lower) != kExcludedNames.end();
}

// One file of a key group while its contents are compared.
struct OpenMember {
    Member member;
    std::unique_ptr<platform::ReadOnlyFile> file;
};

}  // namespace

std::vector<SizeGroup> candidate_groups(std::vector<SizeGroup> by_size) {
    std::vector<SizeGroup> out;
    for (auto& g : by_size)
        if (g.paths.size() >= 2) out.push_back(std::move(g));
    std::stable_sort(out.begin(), out.end(),
                     [](const SizeGroup& a, const SizeGroup& b) { return a.size > b.size; });
    if (out.size() > kMaxSizeGroups) out.resize(kMaxSizeGroups);
    return out;
}

bool has_excluded_component(std::string_view relative) {
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = relative.size();
        if (end > start && is_excluded_name(relative.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

Result<KeyedFile> content_key(const std::string& path) {
    auto file = platform::open_read_only(path);
    if (!file) return std::move(file).error();
    auto length = (*file)->length();
    if (!length) return std::move(length).error();
    auto identity = (*file)->identity();
    if (!identity) return std::move(identity).error();
    utils::SipHasher hasher(1, 3);
    hasher.write_u64_le(*length);
    char buffer[kEdgeBytes];
    auto head = (*file)->read_at(0, buffer, sizeof buffer);
    if (!head) return std::move(head).error();
    hasher.write_u64_le(*head);
    hasher.write(buffer, *head);
    if (*length > kEdgeBytes) {
        auto tail = (*file)->read_at(*length - kEdgeBytes, buffer, sizeof buffer);
        if (!tail) return std::move(tail).error();
        hasher.write_u64_le(*tail);
        hasher.write(buffer, *tail);
    }
    return KeyedFile{path, hasher.finish(), *length, *identity};
}

KeyStage key_stage(const std::vector<SizeGroup>& candidates, const Budget& budget) {
    KeyStage stage;
    std::unordered_map<uint64_t, size_t> by_key;
    for (const auto& group : candidates) {
        const size_t count = std::min(group.paths.size(), kMaxPerGroup);
        for (size_t i = 0; i < count; ++i) {
            if (stage.tried > kMaxKeys - 1 || !budget.time_left()) {
                VLOG_WARN("DuplicateFileScanner: 达到哈希预算上限（时间 " +
                          std::to_string(kHashBudget.count()) + "s / 文件 " + std::to_string(kMaxKeys) +
                          " 个），提前收敛（大文件组已优先处理）");
                return stage;
            }
            ++stage.tried;
            auto keyed = content_key(group.paths[i]);
            if (!keyed) {
                VLOG_WARN("DuplicateFileScanner: 哈希读取失败，跳过", {"path", group.paths[i]});
                continue;
            }
            auto [it, fresh] = by_key.emplace(keyed->key, stage.groups.size());
            if (fresh) stage.groups.emplace_back();
            stage.groups[it->second].push_back(std::move(keyed).value());
        }
    }
    return stage;
}

std::vector<std::vector<Member>> confirm_stage(const KeyGroups& keyed, const Budget& budget) {
    std::vector<std::vector<Member>> confirmed;
    std::vector<char> scratch(kConfirmChunk);
    for (size_t g = 0; g < keyed.size(); ++g) {
        const auto& files = keyed[g];
        if (files.size() < 2) continue;
        // Names of one file are one member.
        std::vector<const KeyedFile*> firsts;
        std::vector<Member> members;
        for (const auto& f : files) {
            size_t i = 0;
            while (i < firsts.size() && !firsts[i]->identity.same_file(f.identity)) ++i;
            if (i < firsts.size()) {
                members[i].names.push_back(f.path);
                continue;
            }
            firsts.push_back(&f);
            members.push_back(Member{{f.path}, f.identity.links});
        }
        if (members.size() < 2) continue;

        // Each member open once; one that cannot be opened or has changed length since it was
        // keyed drops out.
        const uint64_t length = firsts[0]->length;
        std::vector<OpenMember> open;
        for (size_t i = 0; i < members.size(); ++i) {
            auto file = platform::open_read_only(firsts[i]->path);
            if (!file) continue;
            auto now_length = (*file)->length();
            if (!now_length || *now_length != length || firsts[i]->length != length) continue;
            open.push_back(OpenMember{std::move(members[i]), std::move(file).value()});
        }

        // Compare the members chunk by chunk, splitting a class whenever its members differ.
        std::vector<std::vector<size_t>> classes;
        if (open.size() >= 2) {
            classes.emplace_back();
            for (size_t i = 0; i < open.size(); ++i) classes[0].push_back(i);
        }
        for (uint64_t offset = 0; offset < length && !classes.empty(); offset += kConfirmChunk) {
            if (!budget.time_left()) {
                VLOG_WARN("DuplicateFileScanner: 全文比对时间预算用尽，" + std::to_string(keyed.size() - g) +
                          " 个候选组未经确认，不予报告");
                return confirmed;
            }
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kConfirmChunk, length - offset));
            std::vector<std::vector<size_t>> next;
            for (const auto& members_of_class : classes) {
                std::vector<std::pair<std::vector<char>, std::vector<size_t>>> parts;
                for (size_t i : members_of_class) {
                    auto n = open[i].file->read_at(offset, scratch.data(), want);
                    if (!n || *n != want) continue;  // shorter now, or unreadable
                    auto same = std::find_if(parts.begin(), parts.end(), [&](const auto& part) {
                        return std::memcmp(part.first.data(), scratch.data(), want) == 0;
                    });
                    if (same != parts.end()) {
                        same->second.push_back(i);
                    } else {
                        parts.emplace_back(
                            std::vector<char>(scratch.begin(), scratch.begin() + static_cast<long>(want)),
                            std::vector<size_t>{i});
                    }
                }
                for (auto& part : parts)
                    if (part.second.size() >= 2) next.push_back(std::move(part.second));
            }
            classes = std::move(next);
        }
        for (const auto& members_of_class : classes) {
            std::vector<Member> group;
            for (size_t i : members_of_class) group.push_back(std::move(open[i].member));
            confirmed.push_back(std::move(group));
        }
    }
    return confirmed;
}

}  // namespace duplicates

namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::duplicate_scanner";
using SteadyClock = std::chrono::steady_clock;
using duplicates::Member;
using duplicates::SizeGroup;

ScanCategory duplicate_category(std::string description) {
    return ScanCategory{"duplicate_files", "重复文件", {}, 0, "medium", "duplicate", std::move(description)};
}

std::string seconds(SteadyClock::duration d) {
    return utils::format_seconds(d);
}

// Groups paths by size in first-seen order.
class SizeGroups {
public:
    void add(uint64_t size, std::string path) {
        auto [it, fresh] = index_.emplace(size, groups_.size());
        if (fresh) groups_.push_back(SizeGroup{size, {}});
        groups_[it->second].paths.push_back(std::move(path));
    }
    std::vector<SizeGroup> take() { return std::move(groups_); }

private:
    std::unordered_map<uint64_t, size_t> index_;
    std::vector<SizeGroup> groups_;
};

// The member kept: one with other names if there is such (deleting a name of it frees nothing),
// else any; among those the shortest path, the first of equals.
const std::string& kept_path(const std::vector<Member>& group, size_t& kept_member) {
    const bool any_linked =
        std::any_of(group.begin(), group.end(), [](const Member& m) { return m.linked(); });
    const std::string* best = nullptr;
    for (size_t i = 0; i < group.size(); ++i) {
        if (any_linked && !group[i].linked()) continue;
        for (const auto& name : group[i].names) {
            if (!best || name.size() < best->size()) {
                best = &name;
                kept_member = i;
            }
        }
    }
    return *best;
}

}  // namespace

std::vector<SizeGroup> DuplicateFileScanner::from_index(const std::string& profile,
                                                        const std::string& drive) const {
    const auto& records = index_->records;
    const std::string root = drive + "\\";
    const DirectoryMap directories = directory_map(records);

    std::unordered_map<uint64_t, size_t> slot;
    std::vector<std::pair<uint64_t, std::vector<const platform::IndexRecord*>>> by_size;
    for (const auto& r : records) {
        if (r.is_dir || r.size < duplicates::kMinSize) continue;
        auto [it, fresh] = slot.emplace(r.size, by_size.size());
        if (fresh) by_size.emplace_back(r.size, std::vector<const platform::IndexRecord*>{});
        by_size[it->second].second.push_back(&r);
    }
    std::vector<std::pair<uint64_t, std::vector<const platform::IndexRecord*>>> shared;
    for (auto& g : by_size)
        if (g.second.size() >= 2) shared.push_back(std::move(g));
    std::stable_sort(shared.begin(), shared.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (shared.size() > duplicates::kMaxSizeGroups) shared.resize(duplicates::kMaxSizeGroups);

    std::string base = profile;
    while (!base.empty() && base.back() == '\\') base.pop_back();
    const std::string lower_profile = utils::to_lower_unicode(base);
    SizeGroups kept;
    for (const auto& [size, group] : shared) {
        for (const platform::IndexRecord* r : group) {
            auto path = resolve_record_path(*r, directories, root);
            if (!path) continue;
            const std::string lower = utils::to_lower_unicode(*path);
            if (!lower.starts_with(lower_profile) || lower.size() <= lower_profile.size() ||
                lower[lower_profile.size()] != '\\')
                continue;
            // Cut and counted on the lower-cased form: lower-casing may change a name's length.
            const std::string_view rest = std::string_view(lower).substr(lower_profile.size());
            if (std::count(rest.begin(), rest.end(), '\\') > static_cast<long>(duplicates::kWalkDepth))
                continue;
            if (duplicates::has_excluded_component(rest)) continue;
            kept.add(size, std::move(*path));
        }
    }
    return kept.take();
}

std::vector<SizeGroup> DuplicateFileScanner::by_walking(const std::string& profile,
                                                        const ScanContext& context,
                                                        const ProgressSender& progress) const {
    VLOG_INFO("DuplicateFileScanner: 全卷索引不可用，回退目录遍历（深度 " +
              std::to_string(duplicates::kWalkDepth) + "，最多 " + std::to_string(duplicates::kMaxWalkFiles) +
              " 个文件）");
    SizeGroups groups;
    size_t counted = 0;
    WalkOptions options;
    options.include_root = false;
    options.max_depth = duplicates::kWalkDepth;
    walk_tree(profile, options, [&](const WalkEntry& e) {
        if (duplicates::has_excluded_component(e.name)) return WalkStep::Skip;
        if (e.is_link() || e.info.attributes.is_directory) return WalkStep::Continue;
        if (counted == duplicates::kMaxWalkFiles) {
            VLOG_WARN("DuplicateFileScanner: 达到最大扫描文件数限制（" +
                      std::to_string(duplicates::kMaxWalkFiles) + "），停止遍历");
            return WalkStep::Stop;
        }
        ++counted;
        if (e.info.size >= duplicates::kMinSize) {
            groups.add(e.info.size, e.path);
            if (counted % 5'000 == 0)
                (void)progress.send(ScanProgressEvent{"duplicate", context.session_id, 0.0, e.path,
                                                      static_cast<uint32_t>(counted), 0,
                                                      "正在扫描重复文件（大小分组）...", false});
        }
        return WalkStep::Continue;
    });
    return groups.take();
}

Result<ScanCategory> DuplicateFileScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    auto finish = [&](ScanCategory category) {
        (void)progress.send(ScanProgressEvent{"duplicate", context.session_id, 100.0, "",
                                              static_cast<uint32_t>(category.items.size()),
                                              category.total_bytes, "重复文件扫描完成", true});
        return category;
    };
    if (!is_system_drive(context.config.target_drive))
        return finish(duplicate_category("重复文件检测（仅C盘模式启用）"));
    // The profile only where USERPROFILE counts as the user's own place.
    auto profile = UserPlaces::read().variable("USERPROFILE");
    if (!profile) {
        VLOG_WARN("DuplicateFileScanner: USERPROFILE 未设置，跳过扫描");
        return finish(duplicate_category("重复文件检测"));
    }

    const auto started = SteadyClock::now();
    const bool indexed = index_ && index_->file_sizes;
    VLOG_INFO(std::string("DuplicateFileScanner: 开始扫描用户目录（索引快路径=") +
                  (indexed ? "true" : "false") + ")",
              {"path", *profile});
    std::vector<SizeGroup> found = indexed && !index_->records.empty()
                                       ? from_index(*profile, context.config.target_drive)
                                       : by_walking(*profile, context, progress);
    const std::vector<SizeGroup> candidates = duplicates::candidate_groups(std::move(found));
    VLOG_INFO("[PERF] DuplicateFileScanner 阶段1分组完成：" + std::to_string(candidates.size()) +
              " 个同尺寸候选组，耗时 " + seconds(SteadyClock::now() - started) + "s");

    const duplicates::Budget budget(*clock_.mono);
    const auto keys_started = SteadyClock::now();
    const duplicates::KeyStage keyed = duplicates::key_stage(candidates, budget);
    VLOG_INFO("[PERF] DuplicateFileScanner 阶段2哈希完成：" + std::to_string(keyed.tried) + " 个文件，耗时 " +
              seconds(SteadyClock::now() - keys_started) + "s");
    // A key only picks candidates: the whole contents decide.
    const auto groups = duplicates::confirm_stage(keyed.groups, budget);

    ScanCategory category = duplicate_category("用户目录中内容相同的重复文件，可安全清理副本");
    size_t taken = 0;
    for (const auto& group : groups) {
        if (taken == duplicates::kMaxReportedGroups) {
            VLOG_WARN("DuplicateFileScanner: 达到最大重复文件组数限制（" +
                      std::to_string(duplicates::kMaxReportedGroups) + "），停止");
            break;
        }
        size_t kept_member = 0;
        const std::string& kept = kept_path(group, kept_member);
        std::vector<std::string> copies;
        for (size_t i = 0; i < group.size(); ++i) {
            // A file with another name is never listed: deleting one name frees nothing.
            if (i == kept_member || group[i].linked() || group[i].names[0] == kept) continue;
            copies.push_back(group[i].names[0]);
        }
        if (copies.empty()) continue;
        ++taken;
        auto info = platform::metadata(kept);
        const uint64_t size = info ? info->size : 0;
        for (auto& copy : copies) {
            utils::add_saturating(category.total_bytes, size);
            category.items.push_back(ScanItem{std::move(copy), size, "medium", "duplicate-file",
                                              "重复文件（与 " + kept + " 相同）", std::nullopt, false, kept});
        }
    }
    VLOG_INFO("DuplicateFileScanner: 扫描完成，" + std::to_string(taken) + " 个重复文件组，" +
              std::to_string(category.items.size()) + " 个可清理文件，耗时 " +
              seconds(SteadyClock::now() - started) + "s");
    return finish(std::move(category));
}

}  // namespace velmora::engine
