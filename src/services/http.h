// The HTTP clients of the system's own requests, with the safety settings in one place.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/http_client.h"

namespace velmora::services {

// A client with a total time-out of `timeout_seconds` per request, a 10 s connect time-out,
// no redirects, verified TLS, only http and https. Failing to build one is a fatal error.
std::shared_ptr<platform::HttpClient> build_hardened_client(uint64_t timeout_seconds);

// The process-wide client (5 s), built on first use and kept for the life of the process.
std::shared_ptr<platform::HttpClient> shared_http_client();

}  // namespace velmora::services
