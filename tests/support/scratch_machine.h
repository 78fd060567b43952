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

// Creates the file (and its folders) with the text, through the file facility; fails the test
// when that does not work.
void make_file(const std::string& path, std::string_view text = "x");

// Removes a folder and everything below it through the file facility (links are removed, not
// followed). Errors are ignored.
void remove_tree(const std::string& path);

// The directory part of a Windows path ("C:\a\b.txt" -> "C:\a").
std::string parent_of(const std::string& path);

}  // namespace velmora::testing
