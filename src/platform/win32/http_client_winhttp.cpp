// HTTP client on WinHTTP. One session for the client (session handles may be used from any
// thread); a connection and a request handle per call. Redirects are switched off, certificate
// checks stay at WinHTTP's default (on), and the time budget of the whole request is spread
// over its phases: each phase gets what is left of it.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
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

// The time budget of a whole request, spread over its phases: each phase gets what is left.
class Budget {
public:
    explicit Budget(uint64_t total_seconds)
        : deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(total_seconds)) {}
    int remaining_ms() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ -
                                                                          std::chrono::steady_clock::now())
                        .count();
        return static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
    }
    Status apply(HINTERNET request, uint64_t connect_seconds) const {
        const int total = remaining_ms();
        const int connect =
            static_cast<int>(std::min<long long>(total, static_cast<long long>(connect_seconds) * 1000));
        if (!WinHttpSetTimeouts(request, total, connect, total, total))
            return last_error("WinHttpSetTimeouts");
        return ok_status();
    }
    void before_receive(HINTERNET request) const {
        DWORD left = static_cast<DWORD>(remaining_ms());
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof(left));
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof(left));
    }

private:
    std::chrono::steady_clock::time_point deadline_;
};

struct ParsedUrl {
    std::wstring host;
    std::wstring path;
    INTERNET_PORT port = 0;
    bool secure = false;
};

Result<ParsedUrl> parse_url(std::string_view url) {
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
    ParsedUrl out;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    out.port = parts.nPort;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (parts.lpszUrlPath) out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty()) out.path = L"/";
    return out;
}

// A connection and a request with redirects switched off.
struct OpenRequest {
    Handle connection;
    Handle request;
};

Status open_request(HINTERNET session, const ParsedUrl& url, const wchar_t* verb, OpenRequest& out) {
    out.connection.h = WinHttpConnect(session, url.host.c_str(), url.port, 0);
    if (!out.connection.h) return last_error("WinHttpConnect");
    out.request.h = WinHttpOpenRequest(out.connection.h, verb, url.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!out.request.h) return last_error("WinHttpOpenRequest");
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(out.request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy)))
        return last_error("WinHttpSetOption(redirect policy)");
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(out.request.h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable)))
        return last_error("WinHttpSetOption(disable redirects)");
    return ok_status();
}

Result<int> status_code(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return last_error("WinHttpQueryHeaders");
    return static_cast<int>(status);
}

std::optional<uint64_t> content_length(HINTERNET request) {
    wchar_t buffer[32] = {0};
    DWORD size = sizeof(buffer);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buffer,
                             &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    uint64_t value = 0;
    const size_t n = size / sizeof(wchar_t);
    if (n == 0) return std::nullopt;
    for (size_t i = 0; i < n; ++i) {
        if (buffer[i] < L'0' || buffer[i] > L'9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(buffer[i] - L'0');
    }
    return value;
}

class WinHttpClient final : public HttpClient {
public:
    WinHttpClient(HINTERNET session, HttpClientSettings settings) : session_(session), settings_(settings) {}

    Result<HttpResponse> post(std::string_view url, std::string_view content_type,
                              std::string_view body) override {
        Budget budget(settings_.total_timeout_seconds);
        auto parsed = parse_url(url);
        if (!parsed) return parsed.error();
        OpenRequest open;
        if (Status s = open_request(session_, *parsed, L"POST", open); !s) return std::move(s).error();
        if (Status s = budget.apply(open.request.h, settings_.connect_timeout_seconds); !s)
            return std::move(s).error();

        std::wstring headers = L"Content-Type: " + widen(content_type);
        if (!WinHttpSendRequest(open.request.h, headers.c_str(), static_cast<DWORD>(-1L),
                                const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                                static_cast<DWORD>(body.size()), 0))
            return last_error("WinHttpSendRequest");
        budget.before_receive(open.request.h);
        if (!WinHttpReceiveResponse(open.request.h, nullptr)) return last_error("WinHttpReceiveResponse");
        auto status = status_code(open.request.h);
        if (!status) return status.error();
        return HttpResponse{*status};
    }

    Result<HttpBodyResponse> get(std::string_view url, size_t max_body) override {
        Budget budget(settings_.total_timeout_seconds);
        auto parsed = parse_url(url);
        if (!parsed) return parsed.error();
        OpenRequest open;
        if (Status s = open_request(session_, *parsed, L"GET", open); !s) return std::move(s).error();
        if (Status s = budget.apply(open.request.h, settings_.connect_timeout_seconds); !s)
            return std::move(s).error();
        if (!WinHttpSendRequest(open.request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                0, 0))
            return last_error("WinHttpSendRequest");
        budget.before_receive(open.request.h);
        if (!WinHttpReceiveResponse(open.request.h, nullptr)) return last_error("WinHttpReceiveResponse");
        auto status = status_code(open.request.h);
        if (!status) return status.error();
        HttpBodyResponse out;
        out.status = *status;
        char buffer[16384];
        for (;;) {
            budget.before_receive(open.request.h);
            DWORD read = 0;
            if (!WinHttpReadData(open.request.h, buffer, sizeof(buffer), &read))
                return last_error("WinHttpReadData");
            if (read == 0) break;
            if (out.body.size() + read > max_body)
                return Error("response body larger than " + std::to_string(max_body) + " bytes");
            out.body.append(buffer, read);
        }
        return out;
    }

    Result<HttpResponse> get_streamed(std::string_view url, const LowSpeedLimit& slowest,
                                      const StreamHandlers& handlers) override {
        SpeedWindow speed(slowest, SpeedWindow::Clock::now());
        auto parsed = parse_url(url);
        if (!parsed) return parsed.error();
        OpenRequest open;
        if (Status s = open_request(session_, *parsed, L"GET", open); !s) return std::move(s).error();
        // No total time: every wait for the server is bounded by what is left of the current
        // speed window, so a window that passes without its due ends in a time-out.
        const int connect =
            static_cast<int>(std::min<uint64_t>(settings_.connect_timeout_seconds * 1000, 0x7fffffff));
        const auto bound_wait = [&] {
            const DWORD left = static_cast<DWORD>(
                std::min<long long>(speed.left(SpeedWindow::Clock::now()).count(), 0x7fffffff));
            WinHttpSetOption(open.request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                             const_cast<DWORD*>(&left), sizeof(left));
            WinHttpSetOption(open.request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<DWORD*>(&left),
                             sizeof(left));
        };
        // Wine reports a receive that timed out as the socket's own WSAETIMEDOUT (10060), and its
        // timer may fire a moment before the window's end: either way the window passed short.
        const auto waited_too_long = [&] {
            constexpr DWORD kSocketTimedOut = 10060;
            const DWORD code = GetLastError();
            return code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut ||
                   speed.too_slow(SpeedWindow::Clock::now());
        };
        const auto too_slow = [] { return Error("transfer too slow").set_code(kStreamTooSlow); };
        const int first_wait = static_cast<int>(speed.left(SpeedWindow::Clock::now()).count());
        if (!WinHttpSetTimeouts(open.request.h, connect, connect, first_wait, first_wait))
            return last_error("WinHttpSetTimeouts");
        if (!WinHttpSendRequest(open.request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                0, 0))
            return last_error("WinHttpSendRequest");
        bound_wait();
        if (!WinHttpReceiveResponse(open.request.h, nullptr)) {
            if (waited_too_long()) return too_slow();
            return last_error("WinHttpReceiveResponse");
        }
        auto status = status_code(open.request.h);
        if (!status) return status.error();
        if (handlers.on_head && !handlers.on_head(*status, content_length(open.request.h)))
            return Error("transfer stopped").set_code(kStreamStopped);
        std::string buffer(65536, '\0');
        for (;;) {
            bound_wait();
            // Only what has arrived is read: a read of a whole buffer would wait for all of it.
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(open.request.h, &available)) {
                if (waited_too_long()) return too_slow();
                return last_error("WinHttpQueryDataAvailable");
            }
            if (available == 0) break;
            DWORD read = 0;
            const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
            if (!WinHttpReadData(open.request.h, buffer.data(), want, &read)) {
                if (waited_too_long()) return too_slow();
                return last_error("WinHttpReadData");
            }
            if (read == 0) break;
            const auto now = SpeedWindow::Clock::now();
            speed.received(read, now);
            if (speed.too_slow(now)) return too_slow();
            if (handlers.on_chunk && !handlers.on_chunk(std::string_view(buffer.data(), read)))
                return Error("transfer stopped").set_code(kStreamStopped);
        }
        return HttpResponse{*status};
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
