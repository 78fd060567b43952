// The downloads scanner: files in the profile's Downloads folder (and directly in its
// immediate subfolders) that look forgotten.
#pragma once

#include "engine/scan/scan_clock.h"
#include "engine/scan/scanner.h"

namespace velmora::engine {

class DownloadScanner final : public Scanner {
public:
    static constexpr int64_t kStaleAge = 7'862'400;  // 91 days
    static constexpr int64_t kRecentAge = 691'200;   // 8 days
    static constexpr uint64_t kLargeSize = 524'288'000;
    static constexpr size_t kMaxItems = 200;

    explicit DownloadScanner(ScanClock clock = {}) : clock_(std::move(clock)) {}

    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "download"; }

private:
    ScanClock clock_;
};

}  // namespace velmora::engine
