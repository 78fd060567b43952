// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include "platform/clean_lock.h"
#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

constexpr wchar_t kMutexName[] = L"Global\\Velmora.Clean";

class Win32CleanLock final : public CleanLock {
public:
    explicit Win32CleanLock(HANDLE mutex) : mutex_(mutex) {}
    ~Win32CleanLock() override {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }

private:
    HANDLE mutex_;
};

}  // namespace

Result<std::unique_ptr<CleanLock>> try_take_clean_lock() {
    // Protected: SYSTEM and Administrators only, so no other account can open and hold it.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1,
                                                              &sd, nullptr))
        return win32::last_error();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE mutex = CreateMutexW(&sa, FALSE, kMutexName);
    const DWORD created_error = GetLastError();
    LocalFree(sd);
    if (!mutex) {
        if (created_error != ERROR_ACCESS_DENIED) return win32::win_error(created_error);
        // Denied: either it exists and this account may not open it (someone holds it), or this
        // account may not create global objects at all.
        HANDLE existing = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName);
        const DWORD open_error = GetLastError();
        if (existing) {
            CloseHandle(existing);
            return std::unique_ptr<CleanLock>();
        }
        if (open_error == ERROR_ACCESS_DENIED) return std::unique_ptr<CleanLock>();
        return win32::win_error(created_error);
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return std::unique_ptr<CleanLock>(std::make_unique<Win32CleanLock>(mutex));
    const DWORD wait_error = GetLastError();
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT) return std::unique_ptr<CleanLock>();
    return win32::win_error(wait_error);
}

}  // namespace velmora::platform
