#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace velmora::testing {

void ScopedEnv::remember(const std::string& name) {
    for (const auto& s : saved_)
        if (s.first == name) return;
    auto old = platform::env_var(name);
    saved_.emplace_back(name, old.ok() ? std::optional<std::string>(*old) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ASSERT_TRUE(platform::set_env_var(name, value).ok()) << name;
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    ASSERT_TRUE(platform::unset_env_var(name).ok()) << name;
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            (void)platform::set_env_var(it->first, *it->second);
        } else {
            (void)platform::unset_env_var(it->first);
        }
    }
}

}  // namespace velmora::testing
