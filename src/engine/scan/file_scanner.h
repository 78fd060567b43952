// The large-file scanner: files over 100 MiB and empty folders on the scanned drive, from the
// volume index on NTFS and by walking otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scan/scanner.h"

namespace velmora::engine {

// "{drive}\$Recycle.Bin", "{drive}\System Volume Information", and on the system drive also its
// Windows, Program Files, Program Files (x86) and ProgramData folders.
std::vector<std::string> file_scan_skip_prefixes(std::string_view drive);

// On the system drive the ProgramData folders searched all the same; elsewhere none.
std::vector<std::string> file_scan_allowed_prefixes(std::string_view drive);

// "Large file (157 MB): C:\x": the size in MiB rounded half away from zero.
std::string large_file_description(uint64_t size, std::string_view path);

class FileScanner final : public Scanner {
public:
    static constexpr uint64_t kSizeThreshold = 104'857'600;
    static constexpr size_t kMaxEmptyDirectories = 200;

    explicit FileScanner(std::string drive);

    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "file"; }
    void set_volume_index(VolumeIndexRef index) override { volume_index_ = std::move(index); }

    // The walk below the walk root for files above the threshold.
    std::vector<ScanItem> scan_large_files_fallback(const std::string& session_id,
                                                    const ProgressSender& progress) const;

    // True when the name's extension (after its last dot, not a leading one), lower-cased, is
    // one of the excluded twelve.
    bool has_excluded_extension(std::string_view name) const;

    // "C:\Users" on the system drive, else the drive's root.
    std::string walk_root() const;

private:
    // The index road; none when the walk must run instead. An index built here stops with the
    // scan's cancel flag.
    std::optional<std::vector<ScanItem>> scan_index(const ScanContext& context,
                                                    const ProgressSender& progress,
                                                    std::chrono::steady_clock::time_point started) const;
    std::vector<ScanItem> empty_directories_from_index(const platform::VolumeIndex& index,
                                                       const ProgressSender& progress,
                                                       const std::string& session_id) const;
    std::vector<ScanItem> empty_directories_by_walking(const ProgressSender& progress,
                                                       const std::string& session_id) const;

    std::string drive_;
    std::vector<std::string> excluded_extensions_;
    std::vector<std::string> skip_prefixes_;
    std::vector<std::string> allowed_prefixes_;
    VolumeIndexRef volume_index_;
};

}  // namespace velmora::engine
