// Paths rebuilt from the volume index: a record's name joined below its parent directories.
#include "platform/ntfs.h"

namespace velmora::platform {

bool is_valid_win32_name(std::string_view name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (unsigned char c : name) {
        if (c < 0x20) return false;
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|': return false;
            default: break;
        }
    }
    return name.find("\xEF\xBF\xBD") == std::string_view::npos;  // U+FFFD: a name that was not valid UTF-16
}

std::optional<std::string> resolve_record_path(const IndexRecord& record, const DirectoryMap& directories,
                                               std::string_view root) {
    if (!is_valid_win32_name(record.name)) return std::nullopt;
    const std::string* names[128];
    size_t count = 0;
    static const std::string kExtend = "$Extend";
    FileReference r = record.parent_frn;
    // Only the root, record 5, ends the walk. Any other end (a parent reference of 0, a
    // directory that names itself as its parent, a parent missing from the map) leaves the
    // record's place unknown: a path built from part of the chain would name another file.
    for (;;) {
        if (count == 128) return std::nullopt;
        const RecordNumber number = record_number_of(r);
        if (number == kRootRecord) break;
        auto it = directories.empty() ? directories.end() : directories.find(r);
        if (it != directories.end()) {
            const IndexRecord* dir = it->second;
            if (dir->parent_frn == dir->frn) return std::nullopt;
            if (!is_valid_win32_name(dir->name)) return std::nullopt;
            names[count++] = &dir->name;
            r = dir->parent_frn;
            continue;
        }
        if (number == kExtendRecord) {  // $Extend lies in the root on every volume
            names[count++] = &kExtend;
            break;
        }
        return std::nullopt;
    }
    std::string path(root);
    size_t length = path.size() + record.name.size() + count + 1;
    for (size_t i = 0; i < count; ++i) length += names[i]->size();
    path.reserve(length);
    auto join = [&path](const std::string& part) {
        if (!path.empty() && path.back() != '\\') path.push_back('\\');
        path += part;
    };
    for (size_t i = count; i-- > 0;) join(*names[i]);
    join(record.name);
    return path;
}

}  // namespace velmora::platform
