// Rule path templates: variable expansion, the wildcard walk and the final ordering.
#include "utils/path_resolver.h"

#include <algorithm>

#include "platform/environment.h"
#include "platform/file_system.h"

namespace velmora::utils {
namespace {

// "**" descends at most this many folder levels below the folder where it starts. Reparse
// points are never entered by "**", so the bound only matters for very deep real trees.
constexpr int kMaxRecursiveDepth = 64;

bool is_directory_following_links(const std::string& path) {
    auto info = platform::metadata(path);
    return info.ok() && info->attributes.is_directory;
}

bool exists_following_links(const std::string& path) {
    return platform::metadata(path).ok();
}

// The entry is a folder, a link to a folder counting as one.
bool entry_is_directory(const platform::DirEntry& e) {
    if (e.info.attributes.is_reparse_point) return is_directory_following_links(e.path);
    return e.info.attributes.is_directory;
}

void glob_step(const std::string& dir, const std::vector<std::string>& comps, size_t at, int depth,
               std::vector<std::string>& out);

// Applies the components from `at` to `path` when it is a folder, or appends it when none remain.
void continue_with(const std::string& path, bool is_dir, const std::vector<std::string>& comps, size_t at,
                   int depth, std::vector<std::string>& out) {
    if (at < comps.size()) {
        if (is_dir) glob_step(path, comps, at, depth, out);
    } else {
        out.push_back(path);
    }
}

void glob_step(const std::string& dir, const std::vector<std::string>& comps, size_t at, int depth,
               std::vector<std::string>& out) {
    if (at >= comps.size()) {
        if (exists_following_links(dir)) out.push_back(dir);
        return;
    }
    const std::string& comp = comps[at];
    if (comp == "**") {
        glob_step(dir, comps, at + 1, depth, out);
        if (depth >= kMaxRecursiveDepth) return;
        auto entries = platform::list_directory(dir);
        if (!entries.ok()) return;
        for (const auto& e : *entries) {
            // Never through a junction or link: a cycle below the base would never end.
            if (e.info.attributes.is_reparse_point || !e.info.attributes.is_directory) continue;
            glob_step(e.path, comps, at, depth + 1, out);
        }
        return;
    }
    const bool has_wildcard = comp.find_first_of("*?") != std::string::npos;
    if (!has_wildcard) {
        const std::string joined = winpath::join(dir, comp);
        if (at + 1 < comps.size()) {
            if (is_directory_following_links(joined)) glob_step(joined, comps, at + 1, depth, out);
        } else if (exists_following_links(joined)) {
            out.push_back(joined);
        }
        return;
    }
    auto entries = platform::list_directory(dir);
    if (!entries.ok()) return;
    const bool match_all = comp == "*";
    for (const auto& e : *entries) {
        if (!match_all && !wildcard_match(e.name, comp)) continue;
        const bool more = at + 1 < comps.size();
        continue_with(e.path, more && entry_is_directory(e), comps, at + 1, depth, out);
    }
}

}  // namespace

TemplateVariable environment_variable(std::string_view name) {
    auto value = platform::env_var(name);
    if (!value.ok()) return {};
    return TemplateVariable{TemplateVariable::State::Set, std::move(value).value()};
}

std::optional<std::string> expand_env_vars(std::string_view text, const TemplateVariables& variables) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (name.empty()) {
            out.push_back('%');
        } else {
            const TemplateVariable variable = variables(name);
            if (variable.state == TemplateVariable::State::Refused) return std::nullopt;
            if (variable.state == TemplateVariable::State::Set) {
                out.append(variable.value);
            } else {
                out.push_back('%');
                out.append(name);
                out.push_back('%');
            }
        }
        pos = close + 1;
    }
    return out;
}

std::string expand_env_vars(std::string_view text) {
    return *expand_env_vars(text, environment_variable);
}

void glob_expand(const std::string& dir, const std::vector<std::string>& components,
                 std::vector<std::string>& out) {
    glob_step(dir, components, 0, 0, out);
}

std::vector<std::string> resolve_rule_path(std::string_view path_template) {
    return resolve_rule_path(path_template, environment_variable);
}

std::vector<std::string> resolve_rule_path(std::string_view path_template,
                                           const TemplateVariables& variables) {
    const std::optional<std::string> expanded_text = expand_env_vars(path_template, variables);
    if (!expanded_text) return {};
    const std::string& expanded = *expanded_text;
    const size_t first_wild = expanded.find_first_of("*?");
    if (first_wild == std::string::npos) {
        if (!expanded.empty() && exists_following_links(expanded)) return {expanded};
        return {};
    }
    const size_t sep = expanded.find_last_of("\\/", first_wild);
    if (sep == std::string::npos) return {};  // no folder to start from
    std::string base = expanded.substr(0, sep);
    // "C:" alone is the drive's current folder on Windows; a template means the drive's root.
    if (winpath::is_bare_drive(base)) base += '\\';
    if (base.empty() || !is_directory_following_links(base)) return {};

    std::vector<std::string> comps;
    const std::string_view pattern = std::string_view(expanded).substr(sep + 1);
    size_t start = 0;
    while (true) {
        const size_t next = pattern.find_first_of("\\/", start);
        if (next == std::string_view::npos) {
            comps.emplace_back(pattern.substr(start));
            break;
        }
        comps.emplace_back(pattern.substr(start, next - start));
        start = next + 1;
    }

    std::vector<std::string> out;
    glob_expand(base, comps, out);
    if (out.size() > 1) {
        std::sort(out.begin(), out.end(),
                  [](const std::string& a, const std::string& b) { return winpath::compare(a, b) < 0; });
        out.erase(std::unique(
                      out.begin(), out.end(),
                      [](const std::string& a, const std::string& b) { return winpath::compare(a, b) == 0; }),
                  out.end());
    }
    return out;
}

}  // namespace velmora::utils
