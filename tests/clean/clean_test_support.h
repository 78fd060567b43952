// Helpers of the clean tests: environment overrides and a log capture that keeps fields.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"
#include "utils/log.h"

namespace velmora::testing {

// Environment variables set for one test, put back at scope end.
using EnvOverride = ScopedEnv;

// The environment of a user "u" with the system on C: (profile, app data, system folders),
// with the profile placed under `profile` when given.
void set_user_environment(EnvOverride& env, const std::string& profile = "C:\\Users\\u");

// A REG_EXPAND_SZ value as a .reg file writes it: "hex(2):" and the UTF-16LE bytes with the
// NUL (ASCII text only).
std::string reg_expand_sz(const std::string& text);

struct LoggedLine {
    log::Level level;
    std::string message;
    std::map<std::string, std::string> fields;
};

class FieldLogCapture : public log::Sink {
public:
    FieldLogCapture();
    ~FieldLogCapture() override;
    void write(const log::Event& event) override;
    std::vector<LoggedLine> lines() const;
    // The lines with this message, in order.
    std::vector<LoggedLine> with_message(std::string_view message) const;

private:
    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
};

}  // namespace velmora::testing
