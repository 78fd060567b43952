#include "app/assets.h"

#include <brotli/decode.h>

namespace velmora::app {

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

const EmbeddedAsset* find_exact(std::span<const EmbeddedAsset> table, std::string_view path) {
    for (const auto& a : table)
        if (a.path == path) return &a;
    return nullptr;
}
}  // namespace

const EmbeddedAsset* lookup_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    if (auto* a = find_exact(table, path)) return a;
    if (auto* a = find_exact(table, std::string(path) + ".html")) return a;
    std::string with_index(path);
    with_index += "/index.html";
    if (auto* a = find_exact(table, with_index)) return a;
    return find_exact(table, "/index.html");
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.uncompressed_size, '\0');
    size_t decoded = out.size();
    auto rc =
        BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.uncompressed_size)
        return Error("内嵌资源解压失败: " + std::string(asset.path));
    return out;
}

std::string_view content_type_for(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript; charset=utf-8";
    if (ends_with(path, ".css")) return "text/css; charset=utf-8";
    if (ends_with(path, ".png")) return "image/png";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (ends_with(path, ".ico")) return "image/x-icon";
    return "application/octet-stream";
}

Result<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    const EmbeddedAsset* asset = lookup_asset(table, path);
    if (!asset) return Error("内嵌资源中没有页面: " + std::string(path));
    auto body = decompress_asset(*asset);
    if (!body) return std::move(body).error();
    ServedAsset served;
    served.path = std::string(asset->path);
    served.content_type = std::string(content_type_for(asset->path));
    served.body = std::move(body).value();
    served.is_page = asset->path == "/index.html";
    return served;
}

}  // namespace velmora::app
