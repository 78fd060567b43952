// The page's files, compiled into the executable brotli-compressed, and how they are served.
//
// The table itself is generated at build time from the page build (scripts/gen-assets) into the
// library velmora_assets; programs that serve the page link it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::app {

struct EmbeddedAsset {
    std::string_view path;  // absolute request path, "/index.html"
    const unsigned char* data;
    size_t size;               // stored (compressed) bytes
    size_t uncompressed_size;  // bytes of the file as the page build wrote it
};

// Defined by the generated source.
std::span<const EmbeddedAsset> embedded_assets();
// Base64 SHA-256 of the uncompressed page script.
std::string_view embedded_script_sha256();

// Finds the asset for a request path: the exact path, then the path + ".html", then the
// path + "/index.html", at last "/index.html". Null only when the table has no page at all.
const EmbeddedAsset* lookup_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Decompresses an asset.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type for an asset path by its extension.
std::string_view content_type_for(std::string_view path);

struct ServedAsset {
    std::string path;  // the table entry that answered
    std::string content_type;
    std::string body;
    bool is_page = false;  // the page itself: the security policy goes with it
};

// Resolves and decompresses the answer to a request for `path`.
Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path);

}  // namespace velmora::app
