#include "platform/thread.h"

#include <process.h>
#include <windows.h>

#include "platform/win32/wide.h"
#include "utils/fatal.h"

namespace velmora::platform {
namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

unsigned __stdcall thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    run_guarded(start->body);
    return 0;
}

class WinThread final : public NativeThread {
public:
    explicit WinThread(HANDLE h) : handle_(h) {}
    ~WinThread() override { join(); }
    void join() override {
        if (handle_) {
            ::WaitForSingleObject(handle_, INFINITE);
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_;
};

}  // namespace

Result<std::unique_ptr<NativeThread>> spawn_thread(size_t stack_bytes, std::string name,
                                                   std::function<void()> body) {
    auto* start = new Start{std::move(name), std::move(body)};
    uintptr_t h = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main, start,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        DWORD err = ::GetLastError();
        delete start;
        return win32::win_error(err ? err : ERROR_NOT_ENOUGH_MEMORY);
    }
    return std::unique_ptr<NativeThread>(new WinThread(reinterpret_cast<HANDLE>(h)));
}

}  // namespace velmora::platform
