#include "support/scratch_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "engine/safety/user_places.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace velmora::testing {

// The lane's part: where the scratch folder lives (scratch_machine_<lane>.cpp).
std::string create_scratch_root();
void drop_scratch_root(const std::string& root);

ScratchMachine::ScratchMachine() : root_(create_scratch_root()) {}

ScratchMachine::~ScratchMachine() {
    drop_scratch_root(root_);
}

std::string ScratchMachine::path(std::string_view relative) const {
    return root_ + "\\" + std::string(relative);
}

WindowsFolderScratch::WindowsFolderScratch(std::string_view below) {
    static std::atomic<int> counter{0};
    auto windows = platform::windows_directory();
    EXPECT_TRUE(windows.ok());
    windows_ = windows.value_or("C:\\Windows");
    const std::string folder = below.empty() ? windows_ : windows_ + "\\" + std::string(below);
    root_ = folder + "\\velmora-test-" + std::to_string(counter++) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    EXPECT_TRUE(platform::create_directories(root_).ok()) << root_;
}

WindowsFolderScratch::~WindowsFolderScratch() {
    remove_tree(root_);
}

std::string WindowsFolderScratch::path(std::string_view relative) const {
    return root_ + "\\" + std::string(relative);
}

OtherProfile::OtherProfile(std::string_view name) {
    static std::atomic<int> counter{0};
    const auto own = engine::UserPlaces::read().own_profile();
    EXPECT_TRUE(own.has_value()) << "no registered profile to put another one beside";
    root_ =
        parent_of(own.value_or("C:\\Users\\u")) + "\\" + std::string(name) + "-" + std::to_string(counter++);
    EXPECT_TRUE(platform::create_directories(root_).ok()) << root_;
}

OtherProfile::~OtherProfile() {
    remove_tree(root_);
}

std::string OtherProfile::path(std::string_view relative) const {
    return root_ + "\\" + std::string(relative);
}

std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return path;
    if (slash == 2 && path.size() > 1 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, slash);
}

void make_file(const std::string& path, std::string_view text) {
    auto dirs = platform::create_directories(parent_of(path));
    ASSERT_TRUE(dirs.ok()) << path << ": " << dirs.error().full_text();
    auto written = platform::write_file(path, text);
    ASSERT_TRUE(written.ok()) << path << ": " << written.error().full_text();
}

void remove_tree(const std::string& path) {
    auto info = platform::symlink_metadata(path);
    if (!info) return;
    if (info->attributes.is_directory && !info->attributes.is_reparse_point) {
        auto entries = platform::list_directory(path);
        if (entries) {
            for (const auto& e : *entries) remove_tree(e.path);
        }
        (void)platform::remove_directory(path);
    } else if (info->attributes.is_directory) {
        (void)platform::remove_directory(path);
    } else {
        (void)platform::remove_file(path);
    }
}

}  // namespace velmora::testing
