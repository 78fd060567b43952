// The records a scan is made of: the request, the findings, the result and the progress
// stream, with the JSON forms in which they cross to the page, and the small rules the
// whole scan engine shares (risk ranking, analysis-only categories, the system drive).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_places.h"
#include "utils/json.h"
#include "utils/result.h"

namespace velmora::engine {

// The scan request, the argument `config` of `start_scan`. Every field is optional on the
// wire; the defaults are the member initialisers.
struct ScanConfig {
    std::string target_drive = "C:";
    std::vector<std::string> target_paths{"C:\\"};
    std::vector<std::string> category_filter;
    bool include_large_files = true;
    bool include_system_dirs = false;
    uint64_t min_file_size = 0;
    uint32_t thread_count = 4;
    bool include_migration = true;

    friend bool operator==(const ScanConfig&, const ScanConfig&) = default;

    // For the command's argument decoding.
    static Result<ScanConfig> decode_json(const Json& value);
};

// Reads the request. Null means the whole default record; missing keys take their default;
// keys the record does not have are ignored; a value of the wrong type is an error whose
// text is the decoder's message (the command puts its own prefix in front).
Result<ScanConfig> scan_config_from_json(const Json& value);

struct ScanItem {
    std::string path;
    uint64_t size_bytes = 0;
    std::string risk_level;
    std::string rule_id;
    std::string description;
    std::optional<uint64_t> last_modified;
    bool is_directory = false;
    // A duplicate's kept copy: the file that stays in its place (JSON key kept_path, only when set).
    std::optional<std::string> kept_path = std::nullopt;

    friend bool operator==(const ScanItem&, const ScanItem&) = default;
};

struct ScanCategory {
    std::string id;
    std::string name;
    std::vector<ScanItem> items;
    uint64_t total_bytes = 0;
    std::string risk_level;
    std::string icon;
    std::string description;

    friend bool operator==(const ScanCategory&, const ScanCategory&) = default;
};

struct ScanResult {
    std::vector<ScanCategory> categories;
    uint64_t total_bytes = 0;
    uint32_t total_items = 0;
    uint64_t scan_duration_ms = 0;
    std::string session_id;
    bool was_cancelled = false;
};

// One progress record: the message type of the progress channel and the payload of the
// page event "scan_progress".
struct ScanProgressEvent {
    std::string source;
    std::string session_id;
    double percent = 0.0;
    std::string current_path;
    uint32_t scanned_items = 0;
    uint64_t found_bytes = 0;
    std::string phase;
    bool is_complete = false;

    friend bool operator==(const ScanProgressEvent&, const ScanProgressEvent&) = default;
};

Json to_json(const ScanItem& item);
Json to_json(const ScanCategory& category);
Json to_json(const ScanResult& result);
Json to_json(const ScanProgressEvent& event);

// "safe" 0, "low" 1, "medium" 2, "high" 3; any other text (matched exactly) 0.
uint8_t risk_rank(std::string_view risk);

// Adds the items' sizes to the category's total and raises its risk level to its riskiest
// item's (never lowers it).
void sum_up_items(ScanCategory& category);

// True for the analysis-only categories `dir_space` and `migrate_suggestion`.
bool is_info_category(std::string_view category_id);

// True when the drive text ("C:", any letter case) is the drive Windows is installed on.
inline bool is_system_drive(std::string_view drive) {
    return platform::is_system_drive_letter(drive);
}

// Adds `count` items to a 32-bit total, wrapping as the result's item count does.
inline uint32_t add_wrapping(uint32_t total, uint64_t count) {
    return static_cast<uint32_t>(total + static_cast<uint32_t>(count));
}

}  // namespace velmora::engine
