// The system scanner: a fixed list of Windows clean-up locations on the system drive, each
// measured and reported as one item of the category `system_cleanup`; on another drive, only
// that drive's recycle bin. Also the measuring helpers the clean side shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/scan/scanner.h"
#include "utils/result.h"

namespace velmora::engine {

class SystemScanner final : public Scanner {
public:
    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "system"; }
    void set_volume_index(VolumeIndexRef index) override { index_ = std::move(index); }

private:
    uint64_t measure_recycle_bin(const std::string& root) const;

    VolumeIndexRef index_;
};

// Total logical size of the files below a folder. Links and junctions are neither followed nor
// counted; a subfolder that cannot be listed adds nothing; a folder that cannot be listed is
// the error.
Result<uint64_t> dir_size(std::string_view folder);

// The same, leaving out what the clean never deletes: files the guard refuses by name and the
// folders it protects by name.
Result<uint64_t> cleanable_dir_size(std::string_view folder);

// Bytes in the recycle bin of the drive whose root is given ("D:\"), or of all drives. Never
// fails: a failed query is logged and counts 0.
uint64_t recycle_bin_size(std::optional<std::string_view> root);

// True for "thumbcache*.db" and "iconcache*.db" (callers pass the name lower-cased).
bool is_thumbnail_cache_file(std::string_view name);

}  // namespace velmora::engine
