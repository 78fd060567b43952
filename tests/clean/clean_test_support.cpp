#include "clean_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace velmora::testing {

void set_user_environment(EnvOverride& env, const std::string& profile) {
    env.set("USERPROFILE", profile);
    env.set("LOCALAPPDATA", profile + "\\AppData\\Local");
    env.set("APPDATA", profile + "\\AppData\\Roaming");
    env.set("ProgramData", "C:\\ProgramData");
    env.set("SystemRoot", "C:\\Windows");
    env.set("SystemDrive", "C:");
    env.set("ProgramFiles", "C:\\Program Files");
    env.set("ProgramFiles(x86)", "C:\\Program Files (x86)");
}

std::string reg_expand_sz(const std::string& text) {
    std::string out = "hex(2):";
    char buf[8];
    for (char c : text) {
        std::snprintf(buf, sizeof buf, "%02x,00,", static_cast<unsigned char>(c));
        out += buf;
    }
    return out + "00,00";
}

FieldLogCapture::FieldLogCapture() {
    log::uninstall_sink_for_tests();
    log::install_sink(this);
}

FieldLogCapture::~FieldLogCapture() {
    log::uninstall_sink_for_tests();
}

void FieldLogCapture::write(const log::Event& event) {
    LoggedLine line{event.level, std::string(event.message), {}};
    for (const auto& f : event.fields) line.fields[f.name] = f.value;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<LoggedLine> FieldLogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<LoggedLine> FieldLogCapture::with_message(std::string_view message) const {
    std::vector<LoggedLine> out;
    for (auto& l : lines())
        if (l.message == message) out.push_back(l);
    return out;
}

}  // namespace velmora::testing
