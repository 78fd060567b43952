#include "clean_test_support.h"

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace velmora::testing {

void EnvOverride::remember(const std::string& name) {
    for (const auto& s : saved_)
        if (s.first == name) return;
    auto old = platform::env_var(name);
    saved_.emplace_back(name, old.ok() ? std::optional<std::string>(*old) : std::nullopt);
}

void EnvOverride::set(const std::string& name, const std::string& value) {
    remember(name);
    ASSERT_TRUE(platform::set_env_var(name, value).ok()) << name;
}

void EnvOverride::unset(const std::string& name) {
    remember(name);
    ASSERT_TRUE(platform::unset_env_var(name).ok()) << name;
}

EnvOverride::~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            (void)platform::set_env_var(it->first, *it->second);
        else
            (void)platform::unset_env_var(it->first);
    }
}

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
