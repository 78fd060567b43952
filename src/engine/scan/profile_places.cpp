#include "engine/scan/profile_places.h"

#include <vector>

#include "platform/profile_files.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool has_drive(std::string_view plain) {
    const char d = plain.empty() ? 0 : plain[0];
    return plain.size() >= 3 && ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) && plain[1] == ':' &&
           plain[2] == '\\';
}

}  // namespace

std::string plain_profile_path(std::string_view path) {
    while (!path.empty() && is_blank(path.front())) path.remove_prefix(1);
    while (!path.empty() && is_blank(path.back())) path.remove_suffix(1);
    std::string text(path);
    for (char& c : text)
        if (c == '/') c = '\\';
    std::string_view rest = text;
    if (rest.starts_with("\\\\?\\")) rest.remove_prefix(4);
    const bool rooted = rest.starts_with("\\");
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) end = rest.size();
        std::string part(rest.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.pop_back();
            if (part.empty()) continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = rooted ? "\\" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\\';
        out += parts[i];
    }
    if (out.size() == 2 && out[1] == ':') out += '\\';  // a drive root
    return out;
}

ProfilePlace profile_place(std::string_view path) {
    const std::string plain = plain_profile_path(path);
    ProfilePlace place;
    place.key = utils::to_lower_unicode(plain);
    const size_t slash = place.key.find_last_of('\\');
    if (slash != std::string::npos && slash + 1 < place.key.size()) place.name = place.key.substr(slash + 1);
    if (has_drive(plain)) {
        if (auto id = platform::path_identity(plain)) place.identity = *id;
    }
    return place;
}

bool names_folder(const ProfilePlace& registered, const ProfilePlace& folder) {
    if (registered.identity && folder.identity) return registered.identity->same_file(*folder.identity);
    if (registered.key.empty()) return false;
    return registered.key == folder.key || (!registered.name.empty() && registered.name == folder.name);
}

}  // namespace velmora::engine
