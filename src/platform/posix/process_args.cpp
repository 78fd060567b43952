#include "platform/process_args.h"

#include "platform/unicode.h"
#include "utils/winpath.h"

namespace velmora::platform {

std::vector<RawArgument> raw_process_arguments(int argc, char** argv) {
    std::vector<RawArgument> out;
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        std::string_view arg = argv[i];
        RawArgument raw;
        raw.lossy = utils::winpath::utf8_lossy(arg);
        if (is_valid_utf8(arg)) raw.text = std::string(arg);
        out.push_back(std::move(raw));
    }
    return out;
}

}  // namespace velmora::platform
