// Two analysis-only scanners of the user's profile folder: the ranking of its top-level folders
// by size, and the suggestion to move its big standard folders to another drive.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/scan/scanner.h"

namespace velmora::engine {

class DirSpaceScanner final : public Scanner {
public:
    static constexpr size_t kTopFolders = 20;

    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "dir_space"; }
    void set_volume_index(VolumeIndexRef index) override { index_ = std::move(index); }

private:
    VolumeIndexRef index_;
};

class MigrationScanner final : public Scanner {
public:
    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "migrate"; }
};

// The profile's immediate subfolders in listing order, without links and without the six
// system folder names (ASCII case ignored).
std::vector<std::string> profile_top_folders(const std::string& profile);

// The size of each folder from the index: the files of its whole subtree, from the records'
// sizes or, without sizes, from each file's metadata. A folder the index does not have is 0.
std::vector<std::pair<std::string, uint64_t>> measure_folders_with_index(
    const platform::VolumeIndex& index, const std::string& profile, const std::vector<std::string>& folders);

}  // namespace velmora::engine
