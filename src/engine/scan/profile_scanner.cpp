#include "engine/scan/profile_scanner.h"

#include <algorithm>
#include <array>

#include "engine/scan/profile_places.h"
#include "engine/scan/profile_tree.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/profile_files.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "utils/log.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::profile_scanner";

constexpr uint32_t kNameBufferUnits = 256;
constexpr uint32_t kValueBufferBytes = 1024;
constexpr uint32_t kExpandBufferUnits = 1024;

constexpr std::array<std::string_view, 6> kNeverListed = {"public",       "default",     "all users",
                                                          "default user", "desktop.ini", "glcache"};

// The UTF-16 text of a string value up to its first NUL.
std::string value_text(const std::vector<uint8_t>& data) {
    std::u16string units;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (u == 0) break;
        units.push_back(u);
    }
    return platform::utf16_to_utf8(units);
}

}  // namespace

std::string_view profile_state_name(ProfileState state) {
    switch (state) {
        case ProfileState::Active: return "Active";
        case ProfileState::OrphanDir: return "OrphanDir";
        case ProfileState::GhostEntry: return "GhostEntry";
    }
    return "OrphanDir";
}

Json to_json(const ProfileInfo& info) {
    Json j = Json::object();
    j["path"] = info.path;
    j["state"] = std::string(profile_state_name(info.state));
    j["sid"] = info.sid ? Json(*info.sid) : Json(nullptr);
    j["size_bytes"] = info.size_bytes ? Json(*info.size_bytes) : Json(nullptr);
    return j;
}

std::string profile_path_key(std::string_view path) {
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return utils::to_lower_unicode(path);
}

ProfileRegistrations read_profile_registrations(bool include_backups) {
    ProfileRegistrations out;
    auto list = platform::open_registry_key(platform::RegistryRoot::LocalMachine, kProfileListKey);
    if (!list) {
        VLOG_WARN("无法打开注册表键 HKLM\\" + std::string(kProfileListKey) + ": 错误码 " +
                  std::to_string(list.error().code));
        out.complete = false;
        return out;
    }
    for (uint32_t index = 0;; ++index) {
        auto sub = list->enum_subkey(index, kNameBufferUnits);
        if (!sub) {
            if (sub.error().code != platform::kRegNoMoreItems) {
                VLOG_WARN("枚举 ProfileList 子键失败 (index=" + std::to_string(index) + "): 错误码 " +
                          std::to_string(sub.error().code));
                out.complete = false;
            }
            break;
        }
        const std::string& name = sub->name;
        if (!include_backups && utils::to_lower_unicode(name).ends_with(".bak")) {
            VLOG_DEBUG("跳过 .bak 备份子键", {"subkey", name});
            continue;
        }
        auto key = platform::open_registry_key(platform::RegistryRoot::LocalMachine,
                                               std::string(kProfileListKey) + "\\" + name);
        if (!key) {
            VLOG_DEBUG("无法打开 ProfileList 子键", {"subkey", name});
            out.complete = false;
            continue;
        }
        auto value = key->query_value("ProfileImagePath", kValueBufferBytes);
        if (!value || (value->type != platform::kRegSz && value->type != platform::kRegExpandSz)) {
            VLOG_DEBUG("子键缺少 ProfileImagePath，跳过", {"subkey", name});
            continue;
        }
        std::string path = value_text(value->data);
        if (value->type == platform::kRegExpandSz) {
            auto expanded = platform::expand_environment_strings(path, kExpandBufferUnits);
            // A result of 0 or more than 1023 units keeps the text as written.
            if (expanded.units_needed != 0 && expanded.units_needed <= kExpandBufferUnits - 1)
                path = expanded.text;
        }
        VLOG_DEBUG("读取到档案登记路径", {"sid", name}, {"path", path});
        out.entries.push_back({name, std::move(path)});
    }
    VLOG_INFO("ProfileList 登记条目数: " + std::to_string(out.entries.size()));
    return out;
}

Result<std::vector<ProfileInfo>> scan_profiles(OrphanSizes sizes) {
    VLOG_INFO("开始扫描多用户档案 (C:\\Users)");
    const ProfileRegistrations registrations = read_profile_registrations(false);
    std::vector<ProfilePlace> registered;
    registered.reserve(registrations.entries.size());
    for (const auto& r : registrations.entries) registered.push_back(profile_place(r.path));
    std::optional<ProfilePlace> current;
    if (auto profile = platform::env_var("USERPROFILE")) current = profile_place(*profile);

    auto listing = platform::list_directory_partial(kUsersFolder);
    if (!listing) return Error("无法枚举目录: " + std::string(kUsersFolder));
    for (const auto& failure : listing->failures)
        VLOG_WARN("读取 C:\\Users 条目失败", {"error", failure.message()});
    std::vector<ProfileInfo> found;
    for (const auto& entry : listing->entries) {
        const std::string lower = utils::to_lower_unicode(entry.name);
        if (std::find(kNeverListed.begin(), kNeverListed.end(), lower) != kNeverListed.end()) {
            VLOG_DEBUG("跳过系统排除条目", {"name", entry.name});
            continue;
        }
        const std::string path = std::string(kUsersFolder) + "\\" + entry.name;
        auto info = platform::symlink_metadata(path);
        if (!info) {
            VLOG_WARN("无法获取元数据", {"path", path}, {"error", info.error().message()});
            continue;
        }
        bool link = false;
        if (info->attributes.is_reparse_point) {
            auto surrogate = platform::is_name_surrogate(path);
            link = !surrogate || *surrogate;  // what cannot be told is taken for a link
        }
        if (!info->attributes.is_directory || link) {
            VLOG_DEBUG("跳过非目录条目", {"path", path});
            continue;
        }
        const ProfilePlace folder = profile_place(path);
        if (current && names_folder(*current, folder)) {
            VLOG_DEBUG("跳过当前用户目录", {"path", path});
            continue;
        }
        ProfileInfo profile;
        profile.path = path;
        for (size_t i = 0; i < registered.size(); ++i) {
            if (!names_folder(registered[i], folder)) continue;
            profile.state = ProfileState::Active;
            profile.sid = registrations.entries[i].sid;
            break;
        }
        if (profile.state == ProfileState::OrphanDir && sizes == OrphanSizes::Measured)
            profile.size_bytes = measure_profile_size(path);
        VLOG_DEBUG("识别到档案", {"path", path}, {"state", profile_state_name(profile.state)});
        found.push_back(std::move(profile));
    }
    for (size_t i = 0; i < registered.size(); ++i) {
        const auto& reg = registrations.entries[i];
        if (registered[i].identity) {
            auto info = platform::metadata(plain_profile_path(reg.path));
            if (info && info->attributes.is_directory) continue;
        }
        VLOG_INFO("发现幽灵档案条目（登记存在、目录丢失）", {"sid", reg.sid}, {"path", reg.path});
        found.push_back(ProfileInfo{reg.path, ProfileState::GhostEntry, reg.sid, std::nullopt});
    }
    VLOG_INFO("多用户档案扫描完成: 共 " + std::to_string(found.size()) + " 项");
    return found;
}

}  // namespace velmora::engine
