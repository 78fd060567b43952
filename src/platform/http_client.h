// HTTP requests of the system's own (usage events). The settings that keep them safe are fixed
// here for every client: a bounded total time, a bounded connect time, redirects never
// followed, TLS verified against the library's trusted roots, only http and https.
//
// posix: libcurl. The simulated machine is offline: a host that is not "localhost" or a
// loopback address is refused before any name lookup, unless machine.json says
// "network": "online". win32: WinHTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

struct HttpBodyResponse {
    int status = 0;
    std::string body;
};

// What a streamed GET reports while it runs. Either callback returns false to end the
// transfer at once (the GET then fails with kStreamStopped and the caller keeps its own reason).
struct StreamHandlers {
    // Once, when the response head has arrived: the status and the Content-Length, if given.
    std::function<bool(int status, std::optional<uint64_t> content_length)> on_head;
    // For every piece of the body, in order.
    std::function<bool(std::string_view chunk)> on_chunk;
};

// The code of the error a streamed GET ends with when a callback stopped it.
inline constexpr int kStreamStopped = -2;
// The code of the error a streamed GET ends with when it was too slow (see LowSpeedLimit).
inline constexpr int kStreamTooSlow = -3;

// The slowest a streamed GET may be: at least `bytes_per_second` × `window` bytes in every
// window. The first window starts with the request (waiting for the response head counts), the
// next one as soon as the current one has received its due; a window that passes without it
// ends the transfer. A server that sends nothing at all is caught the same way.
struct LowSpeedLimit {
    uint64_t bytes_per_second = 1;
    std::chrono::milliseconds window{60000};
};

// The bookkeeping of LowSpeedLimit, shared by both clients.
class SpeedWindow {
public:
    using Clock = std::chrono::steady_clock;
    SpeedWindow(const LowSpeedLimit& limit, Clock::time_point start)
        : due_(limit.bytes_per_second * static_cast<uint64_t>(limit.window.count()) / 1000),
          window_(limit.window),
          start_(start) {}

    void received(uint64_t bytes, Clock::time_point now) {
        got_ += bytes;
        if (got_ >= due_) {
            got_ = 0;
            start_ = now;
        }
    }
    // The window has passed without its due.
    bool too_slow(Clock::time_point now) const { return now - start_ >= window_; }
    // How long the current window still runs (at least 1 ms).
    std::chrono::milliseconds left(Clock::time_point now) const {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(start_ + window_ - now);
        return rest.count() < 1 ? std::chrono::milliseconds(1) : rest;
    }

private:
    uint64_t due_;
    std::chrono::milliseconds window_;
    Clock::time_point start_;
    uint64_t got_ = 0;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // One POST with the body and the Content-Type given; the response body is not read.
    // Errors: invalid URL or scheme, connection, TLS, time-out.
    virtual Result<HttpResponse> post(std::string_view url, std::string_view content_type,
                                      std::string_view body) = 0;

    // One GET under the client's total time-out; the body is read up to `max_body` bytes (a
    // longer body is an error).
    virtual Result<HttpBodyResponse> get(std::string_view url, size_t max_body) = 0;

    // One GET whose body is handed over piece by piece. Only the connect time-out and `slowest`
    // bound it, never the total time-out: a large body may take as long as it needs while data
    // keeps arriving fast enough. Too slow: an error with code kStreamTooSlow.
    virtual Result<HttpResponse> get_streamed(std::string_view url, const LowSpeedLimit& slowest,
                                              const StreamHandlers& handlers) = 0;
};

// Builds a client; safe to share between threads.
Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientSettings& settings);

}  // namespace velmora::platform
