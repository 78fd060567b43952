#include "engine/scan/scan_model.h"

#include <limits>

#include "utils/saturating.h"

namespace velmora::engine {
namespace {

// How a JSON value is named in a decoder message ("string \"x\"", "integer `5`", "map").
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_float: {
            std::string text = v.dump();
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

Error invalid_type(const Json& v, std::string_view expected) {
    return Error("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

Status read_string(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return ok_status();
}

Status read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return ok_status();
}

Status read_string_list(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<std::string> list;
    list.reserve(v.size());
    for (const auto& entry : v) {
        std::string text;
        if (auto s = read_string(entry, text); !s) return s;
        list.push_back(std::move(text));
    }
    out = std::move(list);
    return ok_status();
}

template <typename U>
Status read_unsigned(const Json& v, U& out, std::string_view type_name) {
    if (v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        if (n > std::numeric_limits<U>::max())
            return Error("invalid value: " + describe(v) + ", expected " + std::string(type_name));
        out = static_cast<U>(n);
        return ok_status();
    }
    if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<U>::max())
            return Error("invalid value: " + describe(v) + ", expected " + std::string(type_name));
        out = static_cast<U>(n);
        return ok_status();
    }
    return invalid_type(v, type_name);
}

Json optional_u64(const std::optional<uint64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Result<ScanConfig> scan_config_from_json(const Json& value) {
    ScanConfig config;
    if (value.is_null()) return config;
    if (!value.is_object()) return invalid_type(value, "struct ScanConfig");
    for (const auto& [key, v] : value.items()) {
        Status s;
        if (key == "target_drive")
            s = read_string(v, config.target_drive);
        else if (key == "target_paths")
            s = read_string_list(v, config.target_paths);
        else if (key == "category_filter")
            s = read_string_list(v, config.category_filter);
        else if (key == "include_large_files")
            s = read_bool(v, config.include_large_files);
        else if (key == "include_system_dirs")
            s = read_bool(v, config.include_system_dirs);
        else if (key == "min_file_size")
            s = read_unsigned<uint64_t>(v, config.min_file_size, "u64");
        else if (key == "thread_count")
            s = read_unsigned<uint32_t>(v, config.thread_count, "u32");
        else if (key == "include_migration")
            s = read_bool(v, config.include_migration);
        if (!s) return std::move(s).error();
    }
    return config;
}

Result<ScanConfig> ScanConfig::decode_json(const Json& value) {
    return scan_config_from_json(value);
}

Json to_json(const ScanItem& item) {
    Json j = Json::object();
    j["path"] = item.path;
    j["size_bytes"] = item.size_bytes;
    j["risk_level"] = item.risk_level;
    j["rule_id"] = item.rule_id;
    j["description"] = item.description;
    j["last_modified"] = optional_u64(item.last_modified);
    j["is_directory"] = item.is_directory;
    if (item.kept_path) j["kept_path"] = *item.kept_path;
    return j;
}

Json to_json(const ScanCategory& category) {
    Json items = Json::array();
    for (const auto& item : category.items) items.push_back(to_json(item));
    Json j = Json::object();
    j["id"] = category.id;
    j["name"] = category.name;
    j["items"] = std::move(items);
    j["total_bytes"] = category.total_bytes;
    j["risk_level"] = category.risk_level;
    j["icon"] = category.icon;
    j["description"] = category.description;
    return j;
}

Json to_json(const ScanResult& result) {
    Json categories = Json::array();
    for (const auto& c : result.categories) categories.push_back(to_json(c));
    Json j = Json::object();
    j["categories"] = std::move(categories);
    j["total_bytes"] = result.total_bytes;
    j["total_items"] = result.total_items;
    j["scan_duration_ms"] = result.scan_duration_ms;
    j["session_id"] = result.session_id;
    j["was_cancelled"] = result.was_cancelled;
    return j;
}

Json to_json(const ScanProgressEvent& event) {
    Json j = Json::object();
    j["source"] = event.source;
    j["session_id"] = event.session_id;
    j["percent"] = event.percent;
    j["current_path"] = event.current_path;
    j["scanned_items"] = event.scanned_items;
    j["found_bytes"] = event.found_bytes;
    j["phase"] = event.phase;
    j["is_complete"] = event.is_complete;
    return j;
}

uint8_t risk_rank(std::string_view risk) {
    if (risk == "safe") return 0;
    if (risk == "low") return 1;
    if (risk == "medium") return 2;
    if (risk == "high") return 3;
    return 0;
}

void sum_up_items(ScanCategory& category) {
    for (const auto& item : category.items) {
        utils::add_saturating(category.total_bytes, item.size_bytes);
        if (risk_rank(item.risk_level) > risk_rank(category.risk_level))
            category.risk_level = item.risk_level;
    }
}

bool is_info_category(std::string_view category_id) {
    return category_id == "dir_space" || category_id == "migrate_suggestion";
}

}  // namespace velmora::engine
