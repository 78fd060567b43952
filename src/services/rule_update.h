// Release, loading and validation of the rule file. Every scan and every clean builds a
// RuleUpdateService and calls load_rule_engine: the rule file in the app-data folder is released
// from the built-in copy when missing, read, parsed, validated, and its version and checksum are
// recorded in the history store.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/rules/rule_engine.h"
#include "utils/result.h"

namespace velmora::services {

// The rule file's fixed name (it does not follow the library's version).
inline constexpr std::string_view kRulesFileName = "rules_v1.0.0.yaml";

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Writes the built-in library to a temporary file beside `path`, reads it back, checks its
// SHA-256 against `expected_digest` and only then renames it over `path`. On any failure the
// temporary file is removed and `path` is left as it was.
Status write_rules_file_verified(std::string_view path, std::string_view expected_digest);

class RuleUpdateService {
public:
    // Computes the rules folder ("%LOCALAPPDATA%\Velmora\rules") and the database path
    // ("%LOCALAPPDATA%\Velmora\history.db"); creates nothing. Fails only without LOCALAPPDATA.
    static Result<RuleUpdateService> create();

    const std::string& rules_dir() const { return rules_dir_; }
    const std::string& db_path() const { return db_path_; }
    std::string rules_file() const;

    // Folder, first-run release, load and validation, rule-version record.
    Result<std::shared_ptr<const engine::RuleEngine>> load_rule_engine() const;

private:
    RuleUpdateService(std::string rules_dir, std::string db_path)
        : rules_dir_(std::move(rules_dir)), db_path_(std::move(db_path)) {}
    Status release_if_missing(const std::string& file) const;

    std::string rules_dir_;
    std::string db_path_;
};

}  // namespace velmora::services
