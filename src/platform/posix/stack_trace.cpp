#include "platform/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <stdlib.h>

#include <cstdio>
#include <string_view>

namespace velmora::platform {
namespace {

// "module(mangled+0x1f) [0x4005d0]" -> "demangled+0x1f (module)".
std::string pretty_symbol(std::string_view raw) {
    size_t open = raw.find('(');
    size_t plus = raw.find('+', open == std::string_view::npos ? 0 : open);
    size_t close = raw.find(')', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::string(raw);
    std::string module(raw.substr(0, open));
    if (size_t slash = module.rfind('/'); slash != std::string::npos) module = module.substr(slash + 1);
    size_t name_end = (plus != std::string_view::npos && plus < close) ? plus : close;
    std::string mangled(raw.substr(open + 1, name_end - open - 1));
    std::string offset(raw.substr(name_end, close - name_end));
    if (mangled.empty()) return "<unknown> (" + module + offset + ")";
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    return name + offset + " (" + module + ")";
}

}  // namespace

std::string capture_stack_trace(size_t skip, const void* start_at) {
    void* frames[128];
    int count = ::backtrace(frames, 128);
    char** symbols = ::backtrace_symbols(frames, count);
    int first = static_cast<int>(skip) + 1;
    for (int i = first; start_at && i < count; ++i) {
        if (frames[i] == start_at) {
            first = i;
            break;
        }
    }
    std::string out;
    int shown = 0;
    for (int i = first; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%4d: ", shown++);
        if (!out.empty()) out += '\n';
        out += line;
        out += symbols ? pretty_symbol(symbols[i]) : "<unknown>";
        std::snprintf(line, sizeof line, " [0x%016llx]",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i])));
        out += line;
    }
    std::free(symbols);
    return out;
}

}  // namespace velmora::platform
