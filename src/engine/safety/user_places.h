// The user's own places. The program runs elevated, but the user's own programs set its
// environment, so the folders the user variables name (TEMP, TMP, LOCALAPPDATA, APPDATA,
// USERPROFILE) and everything expanded from them may lead a deletion only where the user could
// act anyway:
// - inside the current user's own profile: the ProfileList entry of the SID the process runs as,
//   its path expanded from the Windows folder, compared by final path;
// - or on a fixed drive other than the system drive, below its root, in a folder whose owner is
//   that SID (a "D:\Temp" the user made).
// Paths are judged by their final path (links, junctions and short names resolved), never by
// their text alone.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/path_resolver.h"

namespace velmora::engine {

// The variables that name the user's places.
inline constexpr std::array<std::string_view, 5> kUserVariables = {"TEMP", "TMP", "LOCALAPPDATA", "APPDATA",
                                                                   "USERPROFILE"};

inline constexpr std::string_view kRefusedVariableWarning = "用户目录变量指向受保护位置，已忽略: ";
inline constexpr std::string_view kNoProfileWarning = "无法确定当前用户的档案目录，已忽略用户目录变量";

class UserPlaces {
public:
    // Whether read() logs what it refuses: once per operation, where the rule library is loaded.
    enum class Report { Quiet, Warn };

    // Reads who runs the process, their registered profile and the user variables, now. With
    // Report::Warn: WARN "用户目录变量指向受保护位置，已忽略: {name}={value}" for each variable that
    // leads elsewhere, or once "无法确定当前用户的档案目录，已忽略用户目录变量" when there is no SID
    // or no ProfileList entry for it (every user variable then counts for nothing).
    static UserPlaces read(Report report = Report::Quiet);

    // Places as stated rather than read, for callers that already know them: the SID, the own
    // profile's final path, the system drive and the user variables that count (name, value).
    static UserPlaces stated(std::optional<std::string> sid, std::optional<std::string> own_profile,
                             std::string system_drive,
                             std::vector<std::pair<std::string, std::string>> counted_variables);

    // The SID the process runs as; none when it cannot be told.
    const std::optional<std::string>& user_sid() const { return sid_; }
    // The final path of the user's registered profile (plain form); none without SID or entry.
    const std::optional<std::string>& own_profile() const { return profile_; }

    // `final_path` (a final path in plain form) equals the own profile or lies below it.
    bool in_own_profile(std::string_view final_path) const;

    // `final_path` lies on a fixed drive other than the system drive, below its root, and the
    // entry there is owned by the process's user SID.
    bool in_owned_data_folder(std::string_view final_path) const;

    // `path` (as written) leads to one of the two places above: judged by final_place().
    bool is_user_place(std::string_view path) const;

    // `path` (as written) leads into the own profile: judged by final_place().
    bool leads_into_own_profile(std::string_view path) const;

    // The value of a user variable when it counts; none when it is unset, empty or refused.
    // Names compare without regard to case; other names are none.
    std::optional<std::string> variable(std::string_view name) const;

private:
    std::optional<std::string> sid_;
    std::optional<std::string> profile_;
    std::string system_drive_;  // "C:", empty when the Windows folder cannot be told
    std::vector<std::pair<std::string, std::string>> counted_;  // name (upper case), value
};

// Template variables for rule paths (utils/path_resolver.h): a user variable that does not count
// refuses its template; any other variable comes from the environment. Holds `user` by reference.
utils::TemplateVariables user_variables(const UserPlaces& user);

// Where a path finally leads, in plain form: its final path with links, junctions and short
// names resolved; for a path that does not exist (yet), the final path of its nearest existing
// folder with the rest of the text appended. None for a path that is not a plain absolute path
// or whose way cannot be told.
std::optional<std::string> final_place(std::string_view path);

}  // namespace velmora::engine
