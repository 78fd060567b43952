// Environment variables through the wide API (names are matched without regard to case).
#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace velmora::platform {
namespace {

Error not_present() {
    return Error(std::string(kEnvNotPresent)).set_code(kEnvNotPresentCode);
}

bool valid_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::string> env_var(std::string_view name) {
    if (!valid_name(name)) return not_present();
    auto wide_name = win32::utf8_to_wide(name);
    if (!wide_name) return not_present();
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD n =
            ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return not_present();
            value.clear();  // an empty value
            break;
        }
        if (n < value.size()) {
            value.resize(n);
            break;
        }
        value.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
    auto text = win32::wide_to_utf8(value);
    if (!text) return Error(std::string(kEnvNotUnicode)).set_code(kEnvNotUnicodeCode);
    return std::move(*text);
}

Status set_env_var(std::string_view name, std::string_view value) {
    if (!valid_name(name)) return win32::win_error(ERROR_INVALID_PARAMETER);
    auto wide_name = win32::utf8_to_wide(name);
    if (!wide_name) return wide_name.error();
    auto wide_value = win32::utf8_to_wide(value);
    if (!wide_value) return wide_value.error();
    if (!::SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str())) return win32::last_error();
    return {};
}

Status unset_env_var(std::string_view name) {
    if (!valid_name(name)) return win32::win_error(ERROR_INVALID_PARAMETER);
    auto wide_name = win32::utf8_to_wide(name);
    if (!wide_name) return wide_name.error();
    if (!::SetEnvironmentVariableW(wide_name->c_str(), nullptr) && ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
        return win32::last_error();
    return {};
}

ExpandedText expand_environment_strings(std::string_view text, uint32_t buffer_units) {
    ExpandedText out;
    auto source = win32::utf8_to_wide(text);
    if (!source) return out;
    std::wstring buffer(buffer_units ? buffer_units : 1, L'\0');
    DWORD n = ::ExpandEnvironmentStringsW(source->c_str(), buffer.data(), buffer_units);
    out.units_needed = n;
    if (n == 0 || n > buffer_units) return out;
    buffer.resize(n - 1);
    out.text = win32::wide_to_utf8_lossy(buffer);
    return out;
}

}  // namespace velmora::platform
