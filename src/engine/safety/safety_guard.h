// The safety guard: the last test before anything is deleted. Built from the environment once
// per clean (and per snapshot detection, per orphan-profile clean-up), immutable afterwards and
// safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

struct SafetyVerdict {
    enum class Kind { Allow, Block, Skip };
    Kind kind = Kind::Allow;
    std::string reason;  // empty for Allow

    static SafetyVerdict allow() { return {}; }
    static SafetyVerdict block(std::string reason) { return {Kind::Block, std::move(reason)}; }
    static SafetyVerdict skip(std::string reason) { return {Kind::Skip, std::move(reason)}; }
    bool allowed() const { return kind == Kind::Allow; }
};

class SafetyGuard {
public:
    // Expands the built-in protected entries from the environment (entries that cannot be
    // expanded are logged and left out) and the system locations the environment names.
    static SafetyGuard create();

    // Decides whether the path may be deleted. In order: relative path; unsafe form
    // ("路径格式不安全: {}"); protected folders (with the Program Files cache exception);
    // ancestors of protected locations, drive roots, APPDATA and ProgramData themselves
    // ("路径是受保护目录的上级目录: {}"); protected extension; protected file name; protected
    // folder name; for an existing path, the same tests on its final path (links, junctions and
    // short names resolved: "路径经重解析点或短文件名指向受保护位置: {}", also when it cannot be
    // resolved); attributes (reparse point: Skip; system file: Block).
    SafetyVerdict check_path(std::string_view path) const;

    // Decides whether a registry key may be deleted: HKLM only, under
    // HKLM\SOFTWARE[\WOW6432Node]\Microsoft\Windows\CurrentVersion\Uninstall\, no trailing
    // separator, no wildcard.
    static SafetyVerdict check_registry_key(std::string_view key);

    // The 19 built-in entries that could be expanded, normalised, in table order.
    const std::vector<std::string>& protected_entries() const { return protected_; }

private:
    // Steps 2 to 5 and the ancestor test on one path text; none when they all pass.
    std::optional<SafetyVerdict> check_text(std::string_view path, std::string_view normalized,
                                            bool log) const;

    std::vector<std::string> protected_;      // normalised, in table order
    std::vector<std::string> protected_sep_;  // the same, each followed by "\"
    std::vector<std::string> system_places_;  // where the environment puts the system folders
    std::vector<std::string> exact_places_;   // APPDATA and ProgramData themselves
    std::vector<std::string> program_files_;  // the entries with the cache-folder exception
};

// The Windows attributes of the entry itself (GetFileAttributesW), none when they cannot be read.
std::optional<uint32_t> file_attributes(std::string_view path);

}  // namespace velmora::engine
