// HTTP client on libcurl. One easy handle per request (handles are not shared between
// threads); signals are off so that time-outs work on any thread.
//
// The simulated machine is offline unless machine.json says "network": "online": a URL whose
// host is neither "localhost" nor a loopback address is refused before curl sees it, so no
// name is ever looked up. Loopback requests never go through a proxy.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

#include "platform/http_client.h"
#include "platform/posix/machine_config.h"

namespace velmora::platform {
namespace {

Status global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return Error(std::string("curl_global_init: ") + curl_easy_strerror(code));
    return ok_status();
}

size_t discard_body(char*, size_t size, size_t count, void*) {
    return size * count;
}

bool is_loopback_host(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host == "localhost") return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// The offline rule of the simulated machine.
Status check_reachable(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return Error("curl_url failed");
    struct Free {
        CURLU* u;
        ~Free() { curl_url_cleanup(u); }
    } free_parsed{parsed};
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return Error("invalid URL: " + url);
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return Error("invalid URL: " + url);
    std::string host_text(host);
    curl_free(host);
    if (is_loopback_host(host_text)) return ok_status();
    auto config = sim::load_machine_config();
    if (config.ok() && config->network_online) return ok_status();
    return Error("模拟机器处于离线状态，无法访问 " + host_text);
}

struct Easy {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURLcode setup = CURLE_OK;
    Easy() : curl(curl_easy_init()) {}
    ~Easy() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
    template <typename T>
    void set(CURLoption option, T value) {
        if (setup == CURLE_OK) setup = curl_easy_setopt(curl, option, value);
    }
    // The settings every request shares.
    void common(const std::string& url, long connect_ms) {
        set(CURLOPT_ERRORBUFFER, error_text);
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    }
    Error failure(CURLcode code) const {
        std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
        return Error(text).set_code(static_cast<int>(code));
    }
    int status() const {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return static_cast<int>(status);
    }
};

struct BodySink {
    std::string body;
    size_t limit = 0;
    bool too_long = false;
    static size_t write(char* data, size_t size, size_t count, void* self) {
        auto* sink = static_cast<BodySink*>(self);
        const size_t n = size * count;
        if (sink->body.size() + n > sink->limit) {
            sink->too_long = true;
            return 0;
        }
        sink->body.append(data, n);
        return n;
    }
};

struct StreamSink {
    CURL* curl = nullptr;
    const StreamHandlers* handlers = nullptr;
    bool head_sent = false;
    bool stopped = false;
    SpeedWindow speed;
    uint64_t counted = 0;  // bytes already given to `speed`
    bool too_slow = false;

    // curl calls this about once a second, and more often while data arrives.
    static int progress(void* self, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
        auto* sink = static_cast<StreamSink*>(self);
        const auto now = SpeedWindow::Clock::now();
        const uint64_t total = now_received > 0 ? static_cast<uint64_t>(now_received) : 0;
        if (total > sink->counted) {
            sink->speed.received(total - sink->counted, now);
            sink->counted = total;
        }
        if (sink->speed.too_slow(now)) {
            sink->too_slow = true;
            return 1;
        }
        return 0;
    }

    bool send_head() {
        if (head_sent) return true;
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        std::optional<uint64_t> content_length;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            content_length = static_cast<uint64_t>(length);
        if (handlers->on_head && !handlers->on_head(static_cast<int>(status), content_length)) {
            stopped = true;
            return false;
        }
        return true;
    }
    static size_t write(char* data, size_t size, size_t count, void* self) {
        auto* sink = static_cast<StreamSink*>(self);
        const size_t n = size * count;
        if (!sink->send_head()) return 0;
        if (n && sink->handlers->on_chunk && !sink->handlers->on_chunk(std::string_view(data, n))) {
            sink->stopped = true;
            return 0;
        }
        return n;
    }
};

class CurlClient final : public HttpClient {
public:
    explicit CurlClient(HttpClientSettings settings) : settings_(settings) {}

    Result<HttpResponse> post(std::string_view url, std::string_view content_type,
                              std::string_view body) override {
        const std::string url_text(url);
        if (Status s = check_reachable(url_text); !s) return std::move(s).error();
        Easy easy;
        if (!easy.curl) return Error("curl_easy_init failed");
        const std::string header = "Content-Type: " + std::string(content_type);
        easy.headers = curl_slist_append(nullptr, header.c_str());
        if (!easy.headers) return Error("curl_slist_append failed");

        easy.common(url_text, connect_ms());
        easy.set(CURLOPT_TIMEOUT_MS, total_ms());
        easy.set(CURLOPT_POST, 1L);
        easy.set(CURLOPT_HTTPHEADER, easy.headers);
        easy.set(CURLOPT_POSTFIELDS, body.data());
        easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        easy.set(CURLOPT_WRITEFUNCTION, &discard_body);
        if (easy.setup != CURLE_OK)
            return Error(std::string("curl setup: ") + curl_easy_strerror(easy.setup));

        const CURLcode code = curl_easy_perform(easy.curl);
        if (code != CURLE_OK) return easy.failure(code);
        return HttpResponse{easy.status()};
    }

    Result<HttpBodyResponse> get(std::string_view url, size_t max_body) override {
        const std::string url_text(url);
        if (Status s = check_reachable(url_text); !s) return std::move(s).error();
        Easy easy;
        if (!easy.curl) return Error("curl_easy_init failed");
        BodySink sink;
        sink.limit = max_body;
        easy.common(url_text, connect_ms());
        easy.set(CURLOPT_TIMEOUT_MS, total_ms());
        easy.set(CURLOPT_HTTPGET, 1L);
        easy.set(CURLOPT_WRITEFUNCTION, &BodySink::write);
        easy.set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
        if (easy.setup != CURLE_OK)
            return Error(std::string("curl setup: ") + curl_easy_strerror(easy.setup));

        const CURLcode code = curl_easy_perform(easy.curl);
        if (sink.too_long) return Error("response body larger than " + std::to_string(max_body) + " bytes");
        if (code != CURLE_OK) return easy.failure(code);
        return HttpBodyResponse{easy.status(), std::move(sink.body)};
    }

    Result<HttpResponse> get_streamed(std::string_view url, const LowSpeedLimit& slowest,
                                      const StreamHandlers& handlers) override {
        const std::string url_text(url);
        if (Status s = check_reachable(url_text); !s) return std::move(s).error();
        Easy easy;
        if (!easy.curl) return Error("curl_easy_init failed");
        StreamSink sink{.speed = SpeedWindow(slowest, SpeedWindow::Clock::now())};
        sink.curl = easy.curl;
        sink.handlers = &handlers;
        easy.common(url_text, connect_ms());
        easy.set(CURLOPT_HTTPGET, 1L);
        // No total time-out; the speed window bounds the transfer.
        easy.set(CURLOPT_NOPROGRESS, 0L);
        easy.set(CURLOPT_XFERINFOFUNCTION, &StreamSink::progress);
        easy.set(CURLOPT_XFERINFODATA, static_cast<void*>(&sink));
        easy.set(CURLOPT_WRITEFUNCTION, &StreamSink::write);
        easy.set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
        if (easy.setup != CURLE_OK)
            return Error(std::string("curl setup: ") + curl_easy_strerror(easy.setup));

        const CURLcode code = curl_easy_perform(easy.curl);
        if (sink.stopped) return Error("transfer stopped").set_code(kStreamStopped);
        if (sink.too_slow) return Error("transfer too slow").set_code(kStreamTooSlow);
        if (code != CURLE_OK) return easy.failure(code);
        // A response without a body still reports its head.
        if (!sink.send_head()) return Error("transfer stopped").set_code(kStreamStopped);
        return HttpResponse{easy.status()};
    }

private:
    long total_ms() const { return static_cast<long>(settings_.total_timeout_seconds * 1000); }
    long connect_ms() const { return static_cast<long>(settings_.connect_timeout_seconds * 1000); }

    HttpClientSettings settings_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings) {
    if (Status s = global_init(); !s) return std::move(s).error();
    return std::shared_ptr<HttpClient>(std::make_shared<CurlClient>(settings));
}

}  // namespace velmora::platform
