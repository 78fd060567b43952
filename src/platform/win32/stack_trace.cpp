// Stack traces on Windows: CaptureStackBackTrace, with symbol names from dbghelp where it has them
// (loaded at run time; without it, module and offset only).
#include "platform/stack_trace.h"

#include <windows.h>
// windows.h first
#include <dbghelp.h>

#include <cstdio>
#include <mutex>

#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);
using SymFromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);

struct DbgHelp {
    SymFromAddrFn from_addr = nullptr;
    bool ready = false;
};

std::mutex g_dbghelp_mutex;  // dbghelp is not thread-safe

DbgHelp& dbghelp() {
    static DbgHelp help = [] {
        DbgHelp h;
        HMODULE module = ::LoadLibraryW(L"dbghelp.dll");
        if (!module) return h;
        auto init = reinterpret_cast<SymInitializeFn>(
            reinterpret_cast<void*>(::GetProcAddress(module, "SymInitialize")));
        auto options = reinterpret_cast<SymSetOptionsFn>(
            reinterpret_cast<void*>(::GetProcAddress(module, "SymSetOptions")));
        h.from_addr =
            reinterpret_cast<SymFromAddrFn>(reinterpret_cast<void*>(::GetProcAddress(module, "SymFromAddr")));
        if (!init || !h.from_addr) return h;
        if (options) options(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
        h.ready = init(::GetCurrentProcess(), nullptr, TRUE);
        return h;
    }();
    return help;
}

std::string module_of(void* address, uintptr_t* base) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return {};
    *base = reinterpret_cast<uintptr_t>(module);
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring_view name(path, n);
    if (size_t slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos)
        name.remove_prefix(slash + 1);
    return win32::wide_to_utf8_lossy(name);
}

}  // namespace

std::string capture_stack_trace(size_t skip, const void* start_at) {
    void* frames[62];
    USHORT count = ::CaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
    USHORT first = 0;
    for (USHORT i = 0; start_at && i < count; ++i) {
        if (frames[i] == start_at) {
            first = i;
            break;
        }
    }
    std::lock_guard lock(g_dbghelp_mutex);
    DbgHelp& help = dbghelp();
    std::string out;
    for (USHORT i = first; i < count; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%4u: ", static_cast<unsigned>(i - first));
        if (!out.empty()) out += '\n';
        out += line;
        std::string symbol;
        if (help.ready) {
            alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 512];
            auto* info = reinterpret_cast<SYMBOL_INFO*>(buffer);
            info->SizeOfStruct = sizeof(SYMBOL_INFO);
            info->MaxNameLen = 511;
            DWORD64 displacement = 0;
            if (help.from_addr(::GetCurrentProcess(), reinterpret_cast<DWORD64>(frames[i]), &displacement,
                               info)) {
                symbol.assign(info->Name, info->NameLen);
                std::snprintf(line, sizeof line, "+0x%llx", static_cast<unsigned long long>(displacement));
                symbol += line;
            }
        }
        uintptr_t base = 0;
        std::string module = module_of(frames[i], &base);
        if (symbol.empty()) {
            symbol = "<unknown>";
            if (!module.empty()) {
                std::snprintf(line, sizeof line, " (%s+0x%llx)", module.c_str(),
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) - base));
                symbol += line;
            }
        } else if (!module.empty()) {
            symbol += " (" + module + ")";
        }
        out += symbol;
        std::snprintf(line, sizeof line, " [0x%016llx]",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i])));
        out += line;
    }
    return out;
}

}  // namespace velmora::platform
