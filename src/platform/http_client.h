// HTTP requests of the system's own (usage events). The settings that keep them safe are fixed
// here for every client: a bounded total time, a bounded connect time, redirects never
// followed, TLS verified against the library's trusted roots, only http and https.
//
// posix: libcurl. win32: WinHTTP.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::platform {

struct HttpClientSettings {
    uint64_t total_timeout_seconds = 5;  // connect, send and receive together
    uint64_t connect_timeout_seconds = 10;
};

struct HttpResponse {
    int status = 0;  // a 3xx is returned as it came: redirects are never followed
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // One POST with the body and the Content-Type given; the response body is not read.
    // Errors: invalid URL or scheme, connection, TLS, time-out.
    virtual Result<HttpResponse> post(std::string_view url, std::string_view content_type,
                                      std::string_view body) = 0;
};

// Builds a client; safe to share between threads.
Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings);

}  // namespace velmora::platform
