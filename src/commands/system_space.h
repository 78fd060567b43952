// `analyze_system_space`: the hibernation, page and swap files of C: and the shadow-copy
// storage, with advisory notes. It changes nothing on the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

struct SystemSpaceAnalysisDto {
    bool hiberfil_exists = false;
    std::optional<uint64_t> hiberfil_size_mb;
    std::optional<std::string> pagefile_path;
    std::optional<uint64_t> pagefile_size_mb;
    std::optional<uint64_t> vss_used_mb;
    std::optional<uint64_t> vss_limit_mb;
    bool is_admin = false;
    std::optional<uint64_t> dism_reclaimable_mb;  // always none: the component store is not analysed here
    std::vector<std::string> notes;
};

Json to_json(const SystemSpaceAnalysisDto& dto);

// One system file: found or not, and its size in MB (bytes >> 20). Only "not found" is absence;
// a file Windows will not even let us look at exists without a size. Failures are logged.
struct FileProbe {
    bool exists = false;
    std::optional<uint64_t> size_mb;
};
FileProbe probe_system_file(std::string_view path);

// The first page file that the memory manager's ExistingPageFiles names, "\??\" removed; none
// when the key or value cannot be read or names nothing.
std::optional<std::string> query_existing_page_files();

// The analysis, on the calling thread.
SystemSpaceAnalysisDto analyze_system_space();

void analyze_system_space_command(app::CommandContext& ctx);

}  // namespace velmora::commands
