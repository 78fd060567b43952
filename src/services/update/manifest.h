// The update manifest "latest.json" and the text rules around it.
//
//   {"version": "1.2.0", "notes": "…", "pub_date": "2026-01-05T08:00:00Z",
//    "url": "https://…/Velmora_1.2.0_setup.exe", "size": 12345678, "signature": "<Base64>"}
//
// `notes` and `pub_date` may be left out; the rest is required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "utils/result.h"

namespace velmora::services::update {

// The largest package a manifest may announce, and the largest manifest read.
inline constexpr uint64_t kMaxPackageSize = 1ull << 30;
inline constexpr size_t kMaxManifestSize = 1u << 20;

struct Manifest {
    app::SemanticVersion version;
    std::string version_text;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // normalised RFC 3339; none when absent or unreadable
    std::string url;
    uint64_t size = 0;
    std::string signature;  // Base64 of the signature file (checked when the package is verified)
};

// Parses the manifest. `allow_loopback_http` admits "http://" URLs to a loopback host (test
// configurations only); otherwise the package URL must be https.
Result<Manifest> parse_manifest(std::string_view body, bool allow_loopback_http);

// Whether a URL may be fetched: https, or http to "localhost"/127.x/[::1] when allowed.
bool url_allowed(std::string_view url, bool allow_loopback_http);

// An RFC 3339 time stamp written again in its normal form ("2026-01-05T08:00:00Z",
// "2026-01-05T16:00:00.5+08:00"); none when it is not one.
std::optional<std::string> normalise_rfc3339(std::string_view text);

// a > b.
bool version_newer(const app::SemanticVersion& a, const app::SemanticVersion& b);

}  // namespace velmora::services::update
