#include "platform/process_args.h"

namespace velmora::platform {

Result<std::vector<std::string>> process_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (auto& arg : raw_process_arguments(argc, argv)) {
        if (!arg.text) return Error("command-line argument is not valid Unicode: " + arg.lossy);
        out.push_back(std::move(*arg.text));
    }
    return out;
}

}  // namespace velmora::platform
