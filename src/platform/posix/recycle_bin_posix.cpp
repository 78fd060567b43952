// The simulated machine's recycle bins: the folder "<drive>\$Recycle.Bin" of each drive.
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/sim_machine.h"
#include "platform/recycle_bin.h"

namespace velmora::platform {
namespace {

uint64_t files_below(const std::string& dir) {
    auto entries = list_directory(dir);
    if (!entries) return 0;
    uint64_t total = 0;
    for (const auto& e : *entries) {
        if (e.info.attributes.is_reparse_point) continue;
        total += e.info.attributes.is_directory ? files_below(e.path) : e.info.size;
    }
    return total;
}

}  // namespace

Result<uint64_t> query_recycle_bin_size(std::optional<std::string_view> root) {
    if (root) {
        // A root is "X:\" (or "X:"); anything else is not a drive the shell knows.
        std::string_view r = *root;
        if (r.size() < 2 || r[1] != ':' || !((r[0] >= 'A' && r[0] <= 'Z') || (r[0] >= 'a' && r[0] <= 'z')) ||
            r.size() > 3 || (r.size() == 3 && r[2] != '\\'))
            return Error("0x80070003").set_code(static_cast<int>(0x80070003u));
        std::string drive = std::string(r.substr(0, 2));
        if (!exists(drive + "\\")) return Error("0x80070003").set_code(static_cast<int>(0x80070003u));
        return files_below(drive + "\\$Recycle.Bin");
    }
    uint64_t total = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        total += files_below(std::string(1, letter) + ":\\$Recycle.Bin");
    return total;
}

int32_t empty_recycle_bin(std::string_view root) {
    constexpr int32_t kPathNotFound = static_cast<int32_t>(0x80070003u);
    constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);
    if (root.size() < 2 || root[1] != ':') return kPathNotFound;
    auto bin = sim::resolve(std::string(root.substr(0, 2)) + "\\$Recycle.Bin", sim::FinalLink::NotFollowed,
                            sim::Missing::NotAllowed);
    if (!bin) return kHresultUnexpected;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(bin->host, ec) || !fs::is_directory(bin->host, ec)) return kHresultUnexpected;
    bool any = false;
    for (const auto& entry : fs::directory_iterator(bin->host, ec)) {
        any = true;
        std::error_code remove_ec;
        fs::remove_all(entry.path(), remove_ec);  // a link is removed itself, never followed
        if (remove_ec) return kAccessDenied;
    }
    if (ec) return kAccessDenied;
    return any ? 0 : kHresultUnexpected;
}

}  // namespace velmora::platform
