// HTTP client on libcurl. One easy handle per request (handles are not shared between
// threads); signals are off so that time-outs work on any thread.
#include <curl/curl.h>

#include <mutex>
#include <string>

#include "platform/http_client.h"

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

class CurlClient final : public HttpClient {
public:
    explicit CurlClient(HttpClientSettings settings) : settings_(settings) {}

    Result<HttpResponse> post(std::string_view url, std::string_view content_type,
                              std::string_view body) override {
        CURL* curl = curl_easy_init();
        if (!curl) return Error("curl_easy_init failed");
        struct Cleanup {
            CURL* curl;
            curl_slist* headers = nullptr;
            ~Cleanup() {
                curl_slist_free_all(headers);
                curl_easy_cleanup(curl);
            }
        } cleanup{curl};

        char error_text[CURL_ERROR_SIZE] = {0};
        const std::string url_text(url);
        const std::string header = "Content-Type: " + std::string(content_type);
        cleanup.headers = curl_slist_append(nullptr, header.c_str());
        if (!cleanup.headers) return Error("curl_slist_append failed");

        const long total_ms = static_cast<long>(settings_.total_timeout_seconds * 1000);
        const long connect_ms = static_cast<long>(settings_.connect_timeout_seconds * 1000);
        CURLcode setup = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (setup == CURLE_OK) setup = curl_easy_setopt(curl, option, value);
        };
        set(CURLOPT_ERRORBUFFER, error_text);
        set(CURLOPT_URL, url_text.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_TIMEOUT_MS, total_ms);
        set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
        set(CURLOPT_POST, 1L);
        set(CURLOPT_HTTPHEADER, cleanup.headers);
        set(CURLOPT_POSTFIELDS, body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_WRITEFUNCTION, &discard_body);
        if (setup != CURLE_OK) return Error(std::string("curl setup: ") + curl_easy_strerror(setup));

        const CURLcode code = curl_easy_perform(curl);
        if (code != CURLE_OK) {
            std::string text =
                error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
            return Error(text).set_code(static_cast<int>(code));
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{static_cast<int>(status)};
    }

private:
    HttpClientSettings settings_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings) {
    if (Status s = global_init(); !s) return std::move(s).error();
    return std::shared_ptr<HttpClient>(std::make_shared<CurlClient>(settings));
}

}  // namespace velmora::platform
