#include "utils/fatal.h"

#include <cstdio>
#include <exception>
#include <mutex>

namespace velmora {
namespace {

std::mutex g_hook_mutex;

void default_hook(const FatalInfo& info) {
    std::string text = info.message.value_or("未知 panic 原因");
    std::fprintf(stderr, "fatal: %s\n", text.c_str());
    std::fflush(stderr);
}

FatalHook& hook_slot() {
    static FatalHook hook = default_hook;
    return hook;
}

}  // namespace

void set_fatal_hook(FatalHook hook) {
    std::lock_guard lock(g_hook_mutex);
    hook_slot() = hook ? std::move(hook) : FatalHook(default_hook);
}

void report_fatal(const FatalInfo& info) {
    FatalHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = hook_slot();
    }
    hook(info);
}

void fatal(std::string message, std::source_location where) {
    FatalInfo info{std::move(message), where};
    report_fatal(info);
    throw FatalUnwind{std::move(info)};
}

bool run_guarded(const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const FatalUnwind&) {
        return false;  // reported when raised
    } catch (const std::exception& e) {
        report_fatal(FatalInfo{std::string(e.what()), std::nullopt});
    } catch (...) {
        report_fatal(FatalInfo{std::nullopt, std::nullopt});
    }
    return false;
}

}  // namespace velmora
