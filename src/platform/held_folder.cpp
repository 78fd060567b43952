#include "platform/held_folder.h"

#include "platform/checked_delete.h"
#include "utils/winpath.h"

namespace velmora::platform {

bool is_refused_entry(const Error& error) {
    return error.code() == kRefusedEntry;
}

Error refused_entry_error(std::string text) {
    return Error(std::move(text)).set_code(kRefusedEntry);
}

bool is_single_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

bool sits_in_own_place(std::string_view path, std::string_view final_path) {
    namespace winpath = utils::winpath;
    std::string_view trimmed = path;
    while (trimmed.size() > 3 && winpath::is_separator(trimmed.back())) trimmed.remove_suffix(1);
    const size_t sep = trimmed.find_last_of("\\/");
    if (sep == std::string_view::npos || winpath::is_drive_text(trimmed))
        return winpath::normalize_for_compare(trimmed) == winpath::normalize_for_compare(final_path);
    auto parent_final = resolve_final_path(trimmed.substr(0, sep == 2 ? 3 : sep));
    if (!parent_final) return false;
    return winpath::normalize_for_compare(winpath::join(*parent_final, trimmed.substr(sep + 1))) ==
           winpath::normalize_for_compare(final_path);
}

}  // namespace velmora::platform
