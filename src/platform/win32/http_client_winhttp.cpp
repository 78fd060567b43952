// HTTP client on WinHTTP. One session for the client (session handles may be used from any
// thread); a connection and a request handle per call. Redirects are switched off, certificate
// checks stay at WinHTTP's default (on), and the time budget of the whole request is spread
// over its phases: each phase gets what is left of it.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/http_client.h"

namespace velmora::platform {
namespace {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

Error last_error(std::string_view what) {
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        module = GetModuleHandleW(L"winhttp.dll");
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    } else {
        flags |= FORMAT_MESSAGE_FROM_SYSTEM;
    }
    DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) {
        text = narrow(buffer, n);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buffer) LocalFree(buffer);
    if (code == ERROR_WINHTTP_TIMEOUT) text = "operation timed out";
    if (text.empty()) text = "error " + std::to_string(code);
    return Error(std::string(what) + ": " + text).set_code(static_cast<int>(code));
}

struct Handle {
    HINTERNET h = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

class WinHttpClient final : public HttpClient {
public:
    WinHttpClient(HINTERNET session, HttpClientSettings settings) : session_(session), settings_(settings) {}

    Result<HttpResponse> post(std::string_view url, std::string_view content_type,
                              std::string_view body) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(settings_.total_timeout_seconds);
        auto remaining_ms = [&]() -> int {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            return static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
        };

        std::wstring wide_url = widen(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (wide_url.empty() ||
            !WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
            return Error("invalid URL: " + std::string(url));
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
            return Error("unsupported URL scheme: " + std::string(url));
        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) : L"");
        if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        Handle connection(WinHttpConnect(session_, host.c_str(), parts.nPort, 0));
        if (!connection.h) return last_error("WinHttpConnect");
        Handle request(WinHttpOpenRequest(connection.h, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request.h) return last_error("WinHttpOpenRequest");

        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy)))
            return last_error("WinHttpSetOption(redirect policy)");
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable)))
            return last_error("WinHttpSetOption(disable redirects)");

        const int total = remaining_ms();
        const int connect =
            std::min<long long>(total, static_cast<long long>(settings_.connect_timeout_seconds) * 1000);
        if (!WinHttpSetTimeouts(request.h, total, connect, total, total))
            return last_error("WinHttpSetTimeouts");

        std::wstring headers = L"Content-Type: " + widen(content_type);
        if (!WinHttpSendRequest(request.h, headers.c_str(), static_cast<DWORD>(-1L),
                                const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                                static_cast<DWORD>(body.size()), 0))
            return last_error("WinHttpSendRequest");

        DWORD left = static_cast<DWORD>(remaining_ms());
        WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof(left));
        WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof(left));
        if (!WinHttpReceiveResponse(request.h, nullptr)) return last_error("WinHttpReceiveResponse");

        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return last_error("WinHttpQueryHeaders");
        return HttpResponse{static_cast<int>(status)};
    }

    ~WinHttpClient() override { WinHttpCloseHandle(session_); }

private:
    HINTERNET session_;
    HttpClientSettings settings_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings) {
    HINTERNET session = WinHttpOpen(L"Velmora/1.1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        session = WinHttpOpen(L"Velmora/1.1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return last_error("WinHttpOpen");
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    return std::shared_ptr<HttpClient>(std::make_shared<WinHttpClient>(session, settings));
}

}  // namespace velmora::platform
