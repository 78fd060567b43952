#include "platform/win32/wide.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/unicode.h"

namespace velmora::platform::win32 {

// wchar_t is a UTF-16 code unit on Windows; the portable conversions work on char16_t.
Result<std::wstring> utf8_to_wide(std::string_view text) {
    std::optional<std::u16string> wide = utf8_to_utf16_strict(text);
    if (!wide) return win_error(ERROR_NO_UNICODE_TRANSLATION);
    return std::wstring(wide->begin(), wide->end());
}

Result<std::string> wide_to_utf8(std::wstring_view text) {
    std::optional<std::string> narrow = utf16_to_utf8_strict(std::u16string(text.begin(), text.end()));
    if (!narrow) return win_error(ERROR_NO_UNICODE_TRANSLATION);
    return std::move(*narrow);
}

std::string wide_to_utf8_lossy(std::wstring_view text) {
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

Error win_error(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        std::wstring_view w(buffer, n);
        while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
            w.remove_suffix(1);
        text = wide_to_utf8_lossy(w);
    }
    if (buffer) ::LocalFree(buffer);
    if (text.empty()) text = "Windows error";
    return Error(text + " (os error " + std::to_string(code) + ")").set_code(static_cast<int>(code));
}

Error last_error() {
    return win_error(::GetLastError());
}

Result<std::wstring> file_api_path(std::string_view path) {
    auto wide = utf8_to_wide(path);
    if (!wide) return wide.error();
    std::wstring p = std::move(*wide);
    for (auto& c : p) {
        if (c == L'/') c = L'\\';
    }
    if (p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\")) {
        // Already a device or extended path: taken as it is (after "\\?\" nothing is parsed).
        if (p.size() >= 7 && p[5] == L':' && p[6] == L'\\') {
            // "\\?\X:\..." gets the same lexical clean-up as "X:\...".
            std::string rest = wide_to_utf8_lossy(p.substr(4));
            return file_api_path(rest);
        }
        return p;
    }
    bool unc = p.starts_with(L"\\\\");
    bool drive =
        p.size() >= 2 && p[1] == L':' && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'));
    if (!unc && !drive) return win_error(ERROR_PATH_NOT_FOUND);
    if (drive && p.size() > 2 && p[2] != L'\\') return win_error(ERROR_PATH_NOT_FOUND);  // "C:a"

    std::wstring prefix;
    std::wstring_view rest;
    std::wstring_view view(p);
    size_t keep;  // components that ".." may not remove (server and share of a UNC path)
    if (drive) {
        prefix = L"\\\\?\\";
        prefix += static_cast<wchar_t>(towupper(p[0]));
        prefix += L":";
        rest = view.substr(2);
        keep = 0;
    } else {
        prefix = L"\\\\?\\UNC";
        rest = view.substr(1);
        keep = 2;
    }
    std::vector<std::wstring_view> parts;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t next = rest.find(L'\\', pos);
        if (next == std::wstring_view::npos) next = rest.size();
        std::wstring_view comp = rest.substr(pos, next - pos);
        pos = next + 1;
        if (comp.empty() || comp == L".") continue;
        if (comp == L"..") {
            if (parts.size() <= keep) return win_error(ERROR_PATH_NOT_FOUND);
            parts.pop_back();
            continue;
        }
        parts.push_back(comp);
    }
    if (parts.size() < keep) return win_error(ERROR_BAD_PATHNAME);
    std::wstring out = prefix;
    for (auto comp : parts) {
        out += L'\\';
        out += comp;
    }
    if (parts.empty()) out += L'\\';  // the drive root
    return out;
}

}  // namespace velmora::platform::win32
