// A scratch folder for one test, named by a Windows path, removed with its content at scope end.
// Linux lane: a fresh simulated machine (VELMORA_SIM_ROOT points at it) with a drive C, and the
// folder "C:\scratch" in it. Windows lane: a fresh folder in the user's temp folder.
#pragma once

#include <string>
#include <string_view>

namespace velmora::testing {

class ScratchMachine {
public:
    ScratchMachine();
    ~ScratchMachine();
    ScratchMachine(const ScratchMachine&) = delete;
    ScratchMachine& operator=(const ScratchMachine&) = delete;

    // The scratch folder, e.g. "C:\scratch".
    const std::string& root() const { return root_; }
    // root() + "\" + relative.
    std::string path(std::string_view relative) const;

private:
    std::string root_;
};

// A folder of the test's own below the Windows folder as the program finds it
// ("<Windows folder>\<below>\velmora-test-…", created; `below` may be empty), removed with its
// content at scope end: the system's own places never move with the environment. Linux lane: inside the
// simulated machine (make it first); Windows lane: Wine's own Windows folder.
class WindowsFolderScratch {
public:
    explicit WindowsFolderScratch(std::string_view below);
    ~WindowsFolderScratch();
    WindowsFolderScratch(const WindowsFolderScratch&) = delete;
    WindowsFolderScratch& operator=(const WindowsFolderScratch&) = delete;

    // The Windows folder ("C:\Windows").
    const std::string& windows() const { return windows_; }
    // The test's folder.
    const std::string& root() const { return root_; }
    // root() + "\" + relative.
    std::string path(std::string_view relative) const;

private:
    std::string windows_;
    std::string root_;
};

// A folder for another account's profile, beside the current user's registered profile (its
// folder's name `name`, with a suffix of the test's own), removed with its content at scope end.
// Linux lane: the user registered at USERPROFILE (set it first), so beside that; Windows lane:
// in Wine's profiles folder, beside the prefix's user.
class OtherProfile {
public:
    explicit OtherProfile(std::string_view name);
    ~OtherProfile();
    OtherProfile(const OtherProfile&) = delete;
    OtherProfile& operator=(const OtherProfile&) = delete;

    const std::string& root() const { return root_; }
    // root() + "\\" + relative.
    std::string path(std::string_view relative) const;

private:
    std::string root_;
};

// Creates the file (and its folders) with the text, through the file facility; fails the test
// when that does not work.
void make_file(const std::string& path, std::string_view text = "x");

// Removes a folder and everything below it through the file facility (links are removed, not
// followed). Errors are ignored.
void remove_tree(const std::string& path);

// The directory part of a Windows path ("C:\a\b.txt" -> "C:\a").
std::string parent_of(const std::string& path);

}  // namespace velmora::testing
