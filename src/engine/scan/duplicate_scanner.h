// The duplicate-file scanner: files of at least 1 MiB in the user's profile whose contents are
// the same. Candidates are grouped by size (from the volume index or a walk), keyed by a quick
// content key (length, first and last 4 KiB), and each key group is confirmed by the files'
// whole contents before one copy is kept and the others are listed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/scan/scan_clock.h"
#include "engine/scan/scanner.h"
#include "platform/file_system.h"

namespace velmora::engine {

namespace duplicates {

inline constexpr uint64_t kMinSize = 1'048'576;
inline constexpr size_t kMaxWalkFiles = 50'000;
inline constexpr size_t kWalkDepth = 6;
inline constexpr size_t kMaxSizeGroups = 500;
inline constexpr size_t kMaxPerGroup = 200;
inline constexpr uint32_t kMaxKeys = 3'000;
inline constexpr auto kHashBudget = std::chrono::seconds(20);
inline constexpr size_t kMaxReportedGroups = 100;

// Paths of one exact size, in the order found.
struct SizeGroup {
    uint64_t size = 0;
    std::vector<std::string> paths;
};

// The groups with at least two paths, largest size first (equal sizes keep their order), at
// most 500. `by_size` holds sizes in first-seen order.
std::vector<SizeGroup> candidate_groups(std::vector<SizeGroup> by_size);

// True when a component of the path below the profile is one of the excluded folder names.
bool has_excluded_component(std::string_view relative);

// The content key of a file: SipHash-1-3 (keys 0) over its length, then the count and bytes of
// its first 4,096 bytes and, when longer, of its last 4,096.
struct KeyedFile {
    std::string path;
    uint64_t key = 0;
    uint64_t length = 0;
    platform::FileIdentity identity;
};
Result<KeyedFile> content_key(const std::string& path);

// The time and key budgets of stages 2 and 3, shared by both.
class Budget {
public:
    explicit Budget(const utils::MonoClock& clock) : clock_(clock), started_(clock.now()) {}
    bool time_left() const { return clock_.now() - started_ <= kHashBudget; }
    std::chrono::steady_clock::duration elapsed() const { return clock_.now() - started_; }

private:
    const utils::MonoClock& clock_;
    std::chrono::steady_clock::time_point started_;
};

// Files with one content key, in the order hashed; key groups in the order first keyed.
using KeyGroups = std::vector<std::vector<KeyedFile>>;
struct KeyStage {
    KeyGroups groups;
    uint32_t tried = 0;
};
KeyStage key_stage(const std::vector<SizeGroup>& candidates, const Budget& budget);

// One file of a confirmed group: its names (hard links of one file are one member) and whether
// it has names elsewhere.
struct Member {
    std::vector<std::string> names;
    uint32_t links = 1;
    bool linked() const { return names.size() > 1 || links > 1; }
};
// Groups of files whose whole contents are equal, each with at least two members. A key group
// not confirmed within the budget is left out.
std::vector<std::vector<Member>> confirm_stage(const KeyGroups& keyed, const Budget& budget);

}  // namespace duplicates

class DuplicateFileScanner final : public Scanner {
public:
    explicit DuplicateFileScanner(ScanClock clock = {}) : clock_(std::move(clock)) {}

    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "duplicate"; }
    void set_volume_index(VolumeIndexRef index) override { index_ = std::move(index); }

private:
    std::vector<duplicates::SizeGroup> from_index(const std::string& profile, const std::string& drive) const;
    std::vector<duplicates::SizeGroup> by_walking(const std::string& profile, const ScanContext& context,
                                                  const ProgressSender& progress) const;

    ScanClock clock_;
    VolumeIndexRef index_;
};

}  // namespace velmora::engine
