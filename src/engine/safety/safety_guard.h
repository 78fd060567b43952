// The safety guard: the last test before anything is deleted. Built from the environment once
// per clean (and per snapshot detection, per orphan-profile clean-up), immutable afterwards and
// safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/safety/redirect_places.h"
#include "engine/safety/user_places.h"

namespace velmora::engine {

struct SafetyVerdict {
    enum class Kind { Allow, Block, Skip };
    Kind kind = Kind::Allow;
    std::string reason;  // empty for Allow
    // For Allow: where the path was found to lead (its final path, plain form), the place the
    // deletion must find the entry at; the path itself when nothing is there.
    std::string final_path;

    static SafetyVerdict allow() { return {}; }
    static SafetyVerdict block(std::string reason) { return {Kind::Block, std::move(reason), {}}; }
    static SafetyVerdict skip(std::string reason) { return {Kind::Skip, std::move(reason), {}}; }
    bool allowed() const { return kind == Kind::Allow; }
};

class SafetyGuard {
public:
    // Places the built-in protected entries: the system's below the places Windows names
    // (system_places.h), the profile's below the user's registered profile and below
    // USERPROFILE, the app-data folder below LOCALAPPDATA (repeated separators collapsed); reads
    // the user's places (user_places.h) and where a redirect must never lead (RedirectPlaces).
    // An entry that cannot be placed (no system places; USERPROFILE unset, empty or not absolute
    // and no registered profile; LOCALAPPDATA so) is logged and makes the guard refuse every path
    // of its life: "安全防护初始化失败：无法确定受保护目录 {entry}".
    static SafetyGuard create();

    // The user's places as read when the guard was made, for the tests that go with the guard's.
    const UserPlaces& user_places() const { return user_places_; }

    // Decides whether the path may be deleted. In order: relative path; unsafe form
    // ("路径格式不安全: {}"); protected folders (with the Program Files cache exception);
    // ancestors of protected locations, drive roots, APPDATA and ProgramData themselves
    // ("路径是受保护目录的上级目录: {}"); protected extension; protected file name; protected
    // folder name; for an existing path, the same tests on its final path (links, junctions and
    // short names resolved: "路径经重解析点或短文件名指向受保护位置: {}", also when it cannot be
    // resolved, and when a final path other than the text lies in a place no redirect may lead:
    // another profile, a system folder, a drive root; or when a link on the way lands where the
    // user could not act: redirect_places.h); attributes (reparse point: Skip; system
    // file: Block). Allow carries the final path.
    SafetyVerdict check_path(std::string_view path) const;

    // check_path for a file met in a folder walk, whose final path the walk already knows (its
    // root's fixed final path plus the names walked) and whose attributes the listing gave: no
    // file-system call. The deletion then finds the file at that final path or not at all.
    SafetyVerdict check_walked(std::string_view path, const std::string& final_path,
                               uint32_t attributes) const;

    // The place tests alone, for a file in the Downloads folder: on the path and on its final
    // path, the protected folders other than Downloads itself, the ancestors and drive roots,
    // and the redirect rule; no extension or name test. Allow carries the final path.
    SafetyVerdict check_download_file(std::string_view path) const;

    // Decides whether a registry key may be deleted: HKLM only, under
    // HKLM\SOFTWARE[\WOW6432Node]\Microsoft\Windows\CurrentVersion\Uninstall\, no trailing
    // separator, no wildcard.
    static SafetyVerdict check_registry_key(std::string_view key);

    // True for a drive root, a folder some protected place lies below, and the APPDATA and
    // ProgramData folders themselves (compared as text, nothing resolved).
    bool is_protected_ancestor(std::string_view path) const;

    // The guard's name tests alone, without the file system: a protected extension, file name
    // or name prefix. A file they refuse is never deleted, so it is never counted either.
    static bool refuses_file_name(std::string_view name);

    // True for the folder name the guard protects wherever it lies ("xwechat_files").
    static bool is_protected_folder_name(std::string_view name);

    // The profiles as read when the guard was built: the admission leaves every profile's
    // private folders out (they are no entries: the guard refuses ancestors of its entries, and
    // an unregistered profile is removed whole by the orphan-profile clean-up).
    const ProfileFolders& profiles() const { return profiles_; }

    // The built-in entries that could be placed, normalised, in table order (a profile entry once
    // for each profile place).
    const std::vector<std::string>& protected_entries() const { return protected_; }

private:
    // Steps 2 to 5 and the ancestor test on one path text; none when they all pass. With
    // `places_only`, the protected folders (but Downloads) and the ancestors only.
    std::optional<SafetyVerdict> check_text(std::string_view path, std::string_view normalized, bool log,
                                            bool places_only = false) const;
    // The guard's own state and the path's form (steps 1 and the unsafe form).
    std::optional<SafetyVerdict> check_form(std::string_view path) const;
    // From the final path on: the redirect test, then the attributes when known.
    SafetyVerdict decide(std::string_view path, std::string_view normalized, const std::string& final_path,
                         std::optional<uint32_t> attrs) const;
    // The refusal of a guard that could not be built, none for a sound one.
    std::optional<SafetyVerdict> init_refusal(std::string_view path) const;
    // The path's final path, when it can be told; a missing path is its own.
    std::optional<std::string> final_path_of(std::string_view path) const;
    // The redirect test: a final path other than the text must pass `check` and lie in no
    // place a redirect may lead; none when it does.
    std::optional<SafetyVerdict> check_redirect(std::string_view path, std::string_view normalized,
                                                const std::string& final_path, bool places_only) const;
    // Whether a link on the path's way lands where no redirect may lead (RedirectPlaces), or the
    // way cannot be told.
    bool refuses_way(std::string_view path) const;
    bool is_ancestor_text(std::string_view normalized) const;

    std::vector<std::string> protected_;       // normalised, in table order
    std::vector<std::string> protected_sep_;   // the same, each followed by "\"
    std::vector<std::string> exact_places_;    // APPDATA and ProgramData themselves
    std::vector<std::string> program_files_;   // the entries with the cache-folder exception
    std::vector<std::string> downloads_;       // the Downloads entries, normalised
    std::optional<std::string> broken_entry_;  // an entry that could not be made: refuse everything
    ProfileFolders profiles_;
    RedirectPlaces redirect_places_;
    UserPlaces user_places_;
};

// The Windows attributes of the entry itself (GetFileAttributesW), none when they cannot be read.
std::optional<uint32_t> file_attributes(std::string_view path);

}  // namespace velmora::engine
