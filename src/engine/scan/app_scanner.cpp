#include "engine/scan/app_scanner.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

#include "engine/safety/safety_guard.h"
#include "engine/scan/system_scanner.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/unicode.h"
#include "platform/volume_index.h"
#include "utils/duration_text.h"
#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"
#include "utils/winpath.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::app_scanner";

using SteadyClock = std::chrono::steady_clock;
constexpr auto kSlowRule = std::chrono::milliseconds(300);

// Compiles a rule's pattern list; the texts that do not compile, for the warning.
std::vector<NamePattern> compile_rule_patterns(const std::optional<std::vector<std::string>>& texts,
                                               std::vector<std::string>& invalid) {
    auto patterns = utils::compile_name_patterns(texts);
    for (const auto& p : patterns) {
        if (!p.valid()) {
            VLOG_WARN("Invalid exclude pattern", {"pattern", p.text()});
            invalid.push_back(p.text());
        }
    }
    return patterns;
}

std::string last_component(std::string_view path) {
    auto parts = utils::winpath::components(path);
    return parts.empty() ? std::string() : std::string(parts.back());
}

}  // namespace

uint64_t measure_filtered(const std::string& folder, const std::vector<NamePattern>& file_patterns,
                          const std::vector<NamePattern>& exclude_patterns,
                          const std::optional<AgeCutoff>& cutoff) {
    auto entries = platform::list_directory(folder);
    if (!entries) {
        VLOG_DEBUG("Cannot read directory", {"path", folder}, {"error", entries.error().full_text()});
        return 0;
    }
    uint64_t total = 0;
    for (const auto& e : *entries) {
        if (e.info.attributes.is_reparse_point) continue;
        if (e.info.attributes.is_directory) {
            if (SafetyGuard::is_protected_folder_name(e.name)) continue;
            total += measure_filtered(e.path, file_patterns, exclude_patterns, cutoff);
            continue;
        }
        if (SafetyGuard::refuses_file_name(e.name)) continue;
        const std::string name = utils::winpath::utf8_lossy(e.name);
        if (utils::matches_any_pattern(name, exclude_patterns)) continue;
        if (!file_patterns.empty() && !utils::matches_any_pattern(name, file_patterns)) continue;
        if (!old_enough(e.info.modified.seconds, cutoff)) continue;
        total += e.info.size;
    }
    return total;
}

IndexMaps build_index_maps(const platform::VolumeIndex* index) {
    IndexMaps maps;
    if (!index || !index->file_sizes) return maps;
    std::unordered_map<uint64_t, uint64_t> own_files;
    for (const auto& r : index->records) {
        const uint64_t self = platform::number_value(platform::record_number_of(r.frn));
        const uint64_t parent = platform::number_value(platform::record_number_of(r.parent_frn));
        if (r.is_dir) {
            // A protected folder's files are never deleted: its subtree adds nothing above it.
            if (self != parent) maps.children[parent].emplace_back(self, r.name);
            if (SafetyGuard::is_protected_folder_name(r.name)) maps.uncounted.insert(self);
        } else if (r.size > 0 && !SafetyGuard::refuses_file_name(r.name)) {
            utils::add_saturating(own_files[parent], r.size);
        }
    }
    // Post-order without recursion; a directory is expanded once, so cycles end.
    std::unordered_set<uint64_t> expanded;
    std::vector<std::pair<uint64_t, bool>> stack;
    for (const auto& [start, kids] : maps.children) {
        if (expanded.count(start)) continue;
        stack.emplace_back(start, false);
        while (!stack.empty()) {
            auto [dir, done] = stack.back();
            stack.pop_back();
            if (done) {
                uint64_t total = own_files.count(dir) ? own_files[dir] : 0;
                auto it = maps.children.find(dir);
                if (it != maps.children.end())
                    for (const auto& child : it->second) {
                        if (maps.uncounted.count(child.first)) continue;
                        auto t = maps.totals.find(child.first);
                        if (t != maps.totals.end()) utils::add_saturating(total, t->second);
                    }
                maps.totals[dir] = total;
                continue;
            }
            if (!expanded.insert(dir).second) continue;
            stack.emplace_back(dir, true);
            auto it = maps.children.find(dir);
            if (it == maps.children.end()) continue;
            for (const auto& child : it->second)
                if (!expanded.count(child.first)) stack.emplace_back(child.first, false);
        }
    }
    return maps;
}

std::optional<uint64_t> AppScanner::index_lookup(const std::string& folder) {
    std::call_once(maps_once_, [this] { maps_ = build_index_maps(index_.get()); });
    if (maps_.empty()) return std::nullopt;
    auto parts = utils::winpath::components(folder);
    // Only paths on the indexed drive: another drive's folder is never looked up here.
    if (parts.empty() || !utils::equal_ascii_nocase(parts[0], drive_)) return std::nullopt;
    uint64_t current = platform::number_value(platform::kRootRecord);
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..") return std::nullopt;
        auto it = maps_.children.find(current);
        if (it == maps_.children.end()) return std::nullopt;
        bool found = false;
        for (const auto& [number, name] : it->second) {
            if (utils::equal_ascii_nocase(name, parts[i])) {
                current = number;
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    auto t = maps_.totals.find(current);
    return t == maps_.totals.end() ? 0 : t->second;
}

uint64_t AppScanner::measure_dir(const std::string& folder, const std::vector<NamePattern>& file_patterns,
                                 const std::vector<NamePattern>& exclude_patterns, uint32_t min_age_days) {
    if (!file_patterns.empty() || !exclude_patterns.empty() || min_age_days > 0)
        return measure_filtered(folder, file_patterns, exclude_patterns, age_cutoff(min_age_days));
    if (auto from_index = index_lookup(folder)) return *from_index;
    auto size = cleanable_dir_size(folder);
    if (size) return *size;
    VLOG_DEBUG("Fast dir size failed; falling back to a plain walk", {"path", folder},
               {"error", size.error().full_text()});
    return measure_filtered(folder, {}, {}, std::nullopt);
}

std::vector<ScanItem> AppScanner::resolve_and_measure(const CleanRule& rule) {
    std::vector<std::string> invalid;
    const auto file_patterns = compile_rule_patterns(rule.file_patterns, invalid);
    const auto exclude_patterns = compile_rule_patterns(rule.exclude_patterns, invalid);
    // A pattern that does not compile would widen the rule (an exclude protects nothing, a lone
    // file pattern matches nothing): the rule offers nothing rather than more than it names.
    if (!invalid.empty()) {
        VLOG_WARN("Rule skipped: invalid name pattern", {"rule_id", rule.id}, {"pattern", invalid.front()});
        return {};
    }
    const auto cutoff = age_cutoff(rule.min_age_days);
    const auto started = SteadyClock::now();
    std::vector<ScanItem> items;
    std::unordered_set<std::string> taken;
    uint64_t sum = 0;
    for (const auto& path_template : rule.paths) {
        for (const auto& path : utils::resolve_rule_path(path_template)) {
            if (!taken.insert(utils::to_lower_unicode(path)).second) continue;
            auto info = platform::metadata(path);
            if (!info) continue;
            uint64_t size = 0;
            if (info->attributes.is_directory) {
                size = measure_dir(path, file_patterns, exclude_patterns, rule.min_age_days);
            } else {
                const std::string name = last_component(path);
                if (!platform::is_valid_utf8(name) || SafetyGuard::refuses_file_name(name)) continue;
                if (utils::matches_any_pattern(name, exclude_patterns)) continue;
                if (!file_patterns.empty() && !utils::matches_any_pattern(name, file_patterns)) continue;
                if (!old_enough(info->modified.seconds, cutoff)) continue;
                size = info->size;
            }
            if (size == 0) continue;
            sum += size;
            VLOG_DEBUG("Rule matched", {"rule_id", rule.id}, {"size", size}, {"path", path});
            items.push_back(ScanItem{path, size, std::string(risk_level_name(rule.risk_level)), rule.id,
                                     rule.description, std::nullopt, info->attributes.is_directory});
        }
    }
    if (items.empty()) VLOG_DEBUG("Rule '" + rule.id + "' skipped: no matching paths or size=0");
    const auto took = SteadyClock::now() - started;
    if (took > kSlowRule && !items.empty()) {
        VLOG_WARN("[PERF] resolve_and_measure 规则 '" + rule.id + "' 耗时 " + utils::format_duration(took) +
                  "（" + std::to_string(sum) + " 字节）");
    }
    return items;
}

Result<ScanCategory> AppScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    const auto started = SteadyClock::now();
    const bool system = is_system_drive(drive_);
    VLOG_INFO(std::string("AppScanner: scan started (system_drive=") + (system ? "true" : "false") +
              ", USN注入=" + (index_ ? "true" : "false") + ")");

    std::vector<const CleanRule*> rules;
    for (std::string_view category : {"app_cache", "browser_cache", "dev_cache", "updater_residual"}) {
        for (const CleanRule* r : rules_by_category(rules_->rules(), category)) {
            const auto& filter = context.config.category_filter;
            if (!filter.empty() &&
                std::find(filter.begin(), filter.end(), rule_category_name(r->category)) == filter.end())
                continue;
            rules.push_back(r);
        }
    }

    std::vector<ScanItem> items;
    uint64_t bytes = 0;
    const size_t n = rules.size();
    for (size_t i = 1; i <= n; ++i) {
        const CleanRule& rule = *rules[i - 1];
        const auto rule_started = SteadyClock::now();
        for (auto& item : resolve_and_measure(rule)) {
            utils::add_saturating(bytes, item.size_bytes);
            items.push_back(std::move(item));
        }
        const auto took = SteadyClock::now() - rule_started;
        if (took > kSlowRule) {
            VLOG_WARN("[PERF] AppScanner 规则 '" + rule.id + "' 耗时 " + utils::format_duration(took) +
                      "（已命中项 " + std::to_string(items.size()) + " 个）");
        }
        const bool sent = progress.send(ScanProgressEvent{
            "app", context.session_id, static_cast<double>(i) / static_cast<double>(n) * 100.0,
            rule.paths.empty() ? std::string() : rule.paths.front(), static_cast<uint32_t>(items.size()),
            bytes, "正在扫描应用缓存 (" + std::to_string(i) + "/" + std::to_string(n) + "): " + rule.name,
            false});
        if (!sent) {
            VLOG_WARN("Progress channel closed, stopping app scan early");
            break;
        }
    }

    auto add = [&](std::vector<ScanItem> found) {
        for (auto& item : found) {
            utils::add_saturating(bytes, item.size_bytes);
            items.push_back(std::move(item));
        }
    };
    if (system) {
        auto send_search = [&](const std::vector<ScanItem>& found, double percent, const char* phase) {
            uint64_t found_bytes = bytes;
            for (const auto& item : found) {
                found_bytes =
                    found_bytes + item.size_bytes < found_bytes ? UINT64_MAX : found_bytes + item.size_bytes;
            }
            (void)progress.send(ScanProgressEvent{"app", context.session_id, percent, "",
                                                  static_cast<uint32_t>(items.size() + found.size()),
                                                  found_bytes, phase, false});
        };
        {
            const auto t = SteadyClock::now();
            auto found = appdata_search();
            uint64_t found_bytes = 0;
            for (const auto& item : found) utils::add_saturating(found_bytes, item.size_bytes);
            send_search(found, 95.0, "正在启发式扫描 AppData 缓存目录...");
            VLOG_INFO("AppScanner: C盘 AppData 启发式扫描发现 " + std::to_string(found.size()) +
                      " 个缓存目录，合计 " + std::to_string(found_bytes) + " 字节");
            const size_t count = found.size();
            add(std::move(found));
            VLOG_INFO("[PERF] AppScanner AppData 启发式扫描耗时 " +
                      utils::format_duration(SteadyClock::now() - t) + "（新增 " + std::to_string(count) +
                      " 项）");
        }
        {
            const auto t = SteadyClock::now();
            auto found = installation_search();
            send_search(found, 97.0, "正在启发式扫描 Program Files/ProgramData 缓存目录...");
            const size_t count = found.size();
            add(std::move(found));
            VLOG_INFO("[PERF] AppScanner Program Files 兜底扫描耗时 " +
                      utils::format_duration(SteadyClock::now() - t) + "（新增 " + std::to_string(count) +
                      " 项）");
        }
    } else {
        const auto t = SteadyClock::now();
        auto found = drive_supplement(context, progress);
        const size_t count = found.size();
        add(std::move(found));
        VLOG_INFO("[PERF] AppScanner 非C盘补充扫描耗时 " + utils::format_duration(SteadyClock::now() - t) +
                  "（新增 " + std::to_string(count) + " 项）");
    }

    ScanCategory category;
    category.id = "app_cache";
    category.name = "应用缓存";
    category.icon = "app";
    category.description = "应用程序和浏览器产生的缓存文件";
    category.risk_level = "safe";
    category.items = std::move(items);
    sum_up_items(category);
    VLOG_INFO("[PERF] AppScanner 扫描完成：" + std::to_string(n) + " 个规则 + 启发式，合计 " +
              std::to_string(category.items.size()) + " 项，总耗时 " +
              utils::format_duration(SteadyClock::now() - started) + "，累计 " +
              std::to_string(category.total_bytes) + " 字节");
    (void)progress.send(ScanProgressEvent{"app", context.session_id, 100.0, "",
                                          static_cast<uint32_t>(category.items.size()), category.total_bytes,
                                          "应用缓存扫描完成", true});
    return category;
}

}  // namespace velmora::engine
