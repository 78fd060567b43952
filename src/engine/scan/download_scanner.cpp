#include "engine/scan/download_scanner.h"

#include <algorithm>
#include <array>

#include "engine/safety/left_out_log.h"
#include "engine/safety/safety_guard.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::download_scanner";

constexpr std::array<std::string_view, 12> kPackageExtensions = {"exe", "msi", "msix", "appx", "zip", "rar",
                                                                 "7z",  "iso", "cab",  "img",  "dmg", "apk"};

ScanCategory empty_category() {
    return ScanCategory{
        "downloads", "下载文件夹清理", {}, 0, "medium", "downloads", "长期未使用的下载文件与过期安装包"};
}

bool is_package(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = utils::to_lower_ascii(name.substr(dot + 1));
    return std::find(kPackageExtensions.begin(), kPackageExtensions.end(), ext) != kPackageExtensions.end();
}

struct Examiner {
    int64_t now;
    std::vector<ScanItem>& found;

    // The folder's own files. Links are passed over: a linked file or folder may lead anywhere,
    // and what is found here is deleted without further checks.
    void folder(const std::string& path) {
        auto entries = platform::list_directory(path);
        if (!entries) return;
        for (const auto& e : *entries) {
            if (e.info.attributes.is_reparse_point || e.info.attributes.is_directory) continue;
            file(e);
        }
    }

    void file(const platform::DirEntry& e) {
        const uint64_t length = e.info.size;
        if (length == 0) return;
        int64_t modified = e.info.modified.seconds;
        if (modified < 0) modified = now;
        const int64_t age = modified > now ? 0 : now - modified;
        const int64_t days = age / 86'400;
        const bool package = is_package(e.name);
        const bool finding =
            age > DownloadScanner::kStaleAge - 1 ||
            (age >= DownloadScanner::kRecentAge && (package || length > DownloadScanner::kLargeSize));
        if (!finding) return;
        const std::string tail = e.name + "（" + std::to_string(days) + " 天未使用）";
        std::string description = package                                ? "过期安装包：" + tail
                                  : age > DownloadScanner::kStaleAge - 1 ? "陈旧下载文件：" + tail
                                                                         : "大文件：" + tail;
        found.push_back(ScanItem{e.path, length, "medium", "download-file", std::move(description),
                                 static_cast<uint64_t>(modified), false});
    }
};

}  // namespace

Result<ScanCategory> DownloadScanner::scan(const ScanContext& context, const ProgressSender& progress) {
    const std::string& sid = context.session_id;
    auto finish = [&](ScanCategory category, const std::string& folder) {
        // Sent on every return, so that the scan counts this scanner finished.
        (void)progress.send(ScanProgressEvent{"download", sid, 100.0, folder,
                                              static_cast<uint32_t>(category.items.size()),
                                              category.total_bytes, "下载文件夹分析完成", true});
        return category;
    };

    auto profile = platform::env_var("USERPROFILE");
    if (!profile) return finish(empty_category(), "");
    std::string base = *profile;
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    const std::string folder = base + "\\Downloads";
    auto info = platform::metadata(folder);
    if (profile->empty() || !info || !info->attributes.is_directory) {
        VLOG_WARN("DownloadScanner: 未找到下载文件夹", {"path", folder});
        return finish(empty_category(), folder);
    }
    (void)progress.send(ScanProgressEvent{"download", sid, 5.0, folder, 0, 0, "正在分析下载文件夹…", false});

    const int64_t now = std::max<int64_t>(0, platform::unix_time_of(clock_.wall()).seconds);
    std::vector<ScanItem> found;
    Examiner examine{now, found};
    examine.folder(folder);
    if (auto entries = platform::list_directory(folder)) {
        for (const auto& e : *entries)
            if (e.info.attributes.is_directory && !e.info.attributes.is_reparse_point) examine.folder(e.path);
    }
    // Only what the clean would delete: a file whose final path lies in a protected place (the
    // Downloads folder made a link into the system, say) is not offered.
    const SafetyGuard guard = SafetyGuard::create();
    LeftOutLog own_log;
    LeftOutLog& left_out = context.left_out ? *context.left_out : own_log;
    std::erase_if(found, [&](const ScanItem& item) {
        const SafetyVerdict verdict = guard.check_download_file(item.path);
        if (verdict.allowed()) return false;
        left_out.record(item.path, "download-file", verdict.reason);
        return true;
    });
    if (!context.left_out) own_log.finish();
    std::stable_sort(found.begin(), found.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.size_bytes > b.size_bytes; });
    if (found.size() > kMaxItems) found.resize(kMaxItems);

    ScanCategory category{"downloads",
                          "下载文件夹清理",
                          std::move(found),
                          0,
                          "medium",
                          "downloads",
                          "长期未使用的下载文件与过期安装包，删除前请确认不再需要"};
    for (const auto& item : category.items) utils::add_saturating(category.total_bytes, item.size_bytes);
    return finish(std::move(category), folder);
}

}  // namespace velmora::engine
