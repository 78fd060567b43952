#include "platform/posix/default_user.h"

#include <mutex>

#include "platform/environment.h"
#include "platform/posix/machine_extras.h"
#include "platform/registry.h"
#include "platform/unicode.h"

namespace velmora::platform::sim {
namespace {

constexpr std::u16string_view kProfileList[] = {u"SOFTWARE", u"Microsoft", u"Windows NT", u"CurrentVersion",
                                                u"ProfileList"};

// The key lies at or below ProfileList.
bool below_profile_list(const std::vector<std::u16string>& parts) {
    if (parts.size() < std::size(kProfileList)) return false;
    for (size_t i = 0; i < std::size(kProfileList); ++i)
        if (registry_upper(parts[i]) != registry_upper(kProfileList[i])) return false;
    return true;
}

std::unique_ptr<HiveKey> copy_key(const HiveKey& key) {
    auto out = std::make_unique<HiveKey>();
    out->name = key.name;
    out->values = key.values;
    for (const auto& [upper, sub] : key.subkeys) out->subkeys.emplace(upper, copy_key(*sub));
    return out;
}

// The last view made, kept while its hive and profile stay the same.
struct View {
    std::shared_ptr<const Hive> base;
    std::string profile;
    std::shared_ptr<const Hive> view;
};
std::mutex g_view_mutex;
View g_view;

}  // namespace

std::optional<std::string> default_user_profile() {
    auto doc = read_machine_json();
    if (!doc || doc->contains("current_user_sid")) return std::nullopt;
    auto profile = env_var("USERPROFILE");
    if (!profile || profile->empty()) return std::nullopt;
    return *profile;
}

std::shared_ptr<const Hive> with_default_user(std::shared_ptr<const Hive> hive,
                                              const std::vector<std::u16string>& parts) {
    if (!below_profile_list(parts)) return hive;
    const auto profile = default_user_profile();
    if (!profile) return hive;
    const HiveKey* list = &hive->root;
    for (auto part : kProfileList) {
        list = list->find_subkey(part);
        if (!list) break;
    }
    const std::u16string sid = utf8_to_utf16(kDefaultUserSid);
    if (list && list->find_subkey(sid)) return hive;
    // A machine without ProfileList keeps none (a listing of it fails as before); its user's own
    // entry can still be opened by name.
    if (!list && parts.size() == std::size(kProfileList)) return hive;

    std::lock_guard lock(g_view_mutex);
    if (g_view.base == hive && g_view.profile == *profile) return g_view.view;
    auto view = std::make_shared<Hive>();
    view->root = std::move(*copy_key(hive->root));
    HiveKey* key = &view->root;
    for (auto part : kProfileList) key = &key->subkey_or_add(part);
    key = &key->subkey_or_add(sid);
    std::u16string text = utf8_to_utf16(*profile);
    text.push_back(u'\0');
    HiveValue value{u"ProfileImagePath", kRegSz, {}};
    for (char16_t unit : text) {
        value.data.push_back(static_cast<uint8_t>(unit & 0xff));
        value.data.push_back(static_cast<uint8_t>(unit >> 8));
    }
    key->set_value(std::move(value));
    g_view = View{hive, *profile, view};
    return view;
}

}  // namespace velmora::platform::sim
