// The embedded asset table against the page build it was made from, its lookup and types, and
// the compiled-in application context.
#include "app/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/app_context.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

std::string read_host_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every file of the page build, by request path.
std::map<std::string, std::string> dist_files() {
    std::map<std::string, std::string> files;
    fs::path root(VELMORA_UI_DIST);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        files["/" + fs::relative(e.path(), root).generic_string()] = read_host_file(e.path());
    }
    return files;
}

TEST(EmbeddedAssets, EveryEntryDecompressesToTheBytesOfThePageBuild) {
    auto files = dist_files();
    auto table = embedded_assets();
    ASSERT_EQ(table.size(), 4u);
    std::set<std::string> paths;
    for (const auto& asset : table) {
        paths.insert(std::string(asset.path));
        auto body = decompress_asset(asset);
        ASSERT_TRUE(body) << asset.path;
        ASSERT_TRUE(files.count(std::string(asset.path))) << asset.path;
        EXPECT_EQ(*body, files[std::string(asset.path)]) << asset.path;
        EXPECT_EQ(asset.uncompressed_size, body->size());
    }
    std::set<std::string> want;
    for (const auto& [p, _] : files) want.insert(p);
    EXPECT_EQ(paths, want);
    // One page, one script, one stylesheet, the icon.
    int js = 0, css = 0;
    for (const auto& p : paths) {
        js += p.starts_with("/assets/") && p.ends_with(".js");
        css += p.starts_with("/assets/") && p.ends_with(".css");
    }
    EXPECT_EQ(js, 1);
    EXPECT_EQ(css, 1);
    EXPECT_TRUE(paths.count("/index.html"));
    EXPECT_TRUE(paths.count("/icon.png"));
}

TEST(EmbeddedAssets, PolicyHashIsTheSha256OfTheScript) {
    ASSERT_GE(sodium_init(), 0);
    std::string script;
    for (const auto& [p, bytes] : dist_files())
        if (p.ends_with(".js")) script = bytes;
    ASSERT_FALSE(script.empty());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);

    EXPECT_EQ(embedded_script_sha256(), std::string(b64));
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->policy.script_hash_source, "'sha256-" + std::string(b64) + "'");
    EXPECT_EQ(ctx->policy.for_page(),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
              "script-src 'self' 'sha256-" +
                  std::string(b64) + "'");
}

// A small table made here, to check lookup independently of the page's file names.
struct SmallTable {
    std::map<std::string, std::string> stored;
    std::vector<EmbeddedAsset> entries;
    SmallTable(std::initializer_list<std::pair<std::string, std::string>> files) {
        for (const auto& [path, text] : files) {
            std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
            size_t n = out.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                  reinterpret_cast<const uint8_t*>(text.data()), &n,
                                  reinterpret_cast<uint8_t*>(out.data()));
            out.resize(n);
            stored[path] = out;
        }
        for (const auto& [path, text] : files) {
            const auto& s = stored[path];
            entries.push_back({stored.find(path)->first, reinterpret_cast<const unsigned char*>(s.data()),
                               s.size(), text.size()});
        }
    }
};

TEST(EmbeddedAssets, LookupFallbacksEndAtThePage) {
    SmallTable t{{"/index.html", "page"},
                 {"/about.html", "about"},
                 {"/docs/index.html", "docs"},
                 {"/app.js", "js"},
                 {"/icon.png", "png"}};
    struct Case {
        const char* request;
        const char* served;
        const char* type;
    };
    const Case cases[] = {
        {"/index.html", "page", "text/html; charset=utf-8"},
        {"/app.js", "js", "text/javascript; charset=utf-8"},
        {"/icon.png", "png", "image/png"},
        {"/about", "about", "text/html; charset=utf-8"},  // + ".html"
        {"/docs", "docs", "text/html; charset=utf-8"},    // + "/index.html"
        {"/", "page", "text/html; charset=utf-8"},        // at last the page
        {"/missing.js", "page", "text/html; charset=utf-8"},
        {"/../../etc/passwd", "page", "text/html; charset=utf-8"},
        {"/APP.JS", "page", "text/html; charset=utf-8"},  // exact, case-sensitive
    };
    for (const auto& c : cases) {
        auto served = serve_asset(t.entries, c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->body, c.served) << c.request;
        EXPECT_EQ(served->content_type, c.type) << c.request;
        EXPECT_EQ(served->is_page, std::string(c.served) == "page") << c.request;
    }
    // A corrupt entry is an error, not a crash.
    EmbeddedAsset broken{"/index.html", reinterpret_cast<const unsigned char*>("\x01\x02\x03"), 3, 10};
    EXPECT_FALSE(serve_asset(std::span(&broken, 1), "/index.html"));
}

TEST(EmbeddedAssets, ContentTypesOfTheRealTable) {
    for (const auto& asset : embedded_assets()) {
        auto served = serve_asset(embedded_assets(), asset.path);
        ASSERT_TRUE(served);
        std::string p(asset.path);
        std::string want = p.ends_with(".html")  ? "text/html; charset=utf-8"
                           : p.ends_with(".js")  ? "text/javascript; charset=utf-8"
                           : p.ends_with(".css") ? "text/css; charset=utf-8"
                                                 : "image/png";
        EXPECT_EQ(served->content_type, want) << p;
    }
}

TEST(AppContext, CompiledInConfiguration) {
    auto built = build_app_context();
    ASSERT_TRUE(built);
    const AppContext& ctx = *built;
    EXPECT_EQ(ctx.product_name, "Velmora");
    EXPECT_EQ(ctx.version.text(), "1.1.0");
    EXPECT_EQ(ctx.identifier, "com.velmora.app");

    const WindowConfig& w = ctx.window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Velmora");
    EXPECT_EQ(w.start_page, "index.html");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(480, 680));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(480, 680));
    EXPECT_TRUE(w.centered && w.resizable && w.maximizable && w.minimizable && w.closable && w.focus &&
                w.shadow);
    EXPECT_FALSE(w.visible || w.decorations || w.fullscreen || w.maximized || w.always_on_top ||
                 w.skip_taskbar || w.transparent);

    // The updater settings: exactly two keys, three HTTPS manifests, the public-key file.
    Json updater = ctx.updater.to_json();
    EXPECT_EQ(updater, compiled_updater_config().to_json());
    ASSERT_EQ(updater.size(), 2u);
    EXPECT_EQ(updater.begin().key(), "endpoints");
    ASSERT_EQ(updater["endpoints"].size(), 3u);
    for (const auto& e : updater["endpoints"]) {
        std::string url = e.get<std::string>();
        EXPECT_TRUE(url.starts_with("https://")) << url;
        EXPECT_TRUE(url.ends_with("/latest.json")) << url;
    }
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/update/latest.json"));
    EXPECT_TRUE(updater["endpoints"][1].get<std::string>().ends_with("/update/latest.json"));
    EXPECT_TRUE(updater["endpoints"][2].get<std::string>().ends_with("/corvana-update/latest.json"));
    std::string pubkey = updater["pubkey"].get<std::string>();
    EXPECT_EQ(pubkey.size(), 152u);
    ASSERT_GE(sodium_init(), 0);
    std::string file(pubkey.size(), '\0');
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.data(),
                                pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    file.resize(len);
    auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
    std::string key_line = file.substr(newline + 1);
    EXPECT_EQ(key_line.size(), 57u);          // 56 Base64 characters and the line end
    EXPECT_TRUE(key_line.starts_with("RW"));  // Ed25519 signature algorithm

    // The capability: the six window operations on "main", nothing else.
    for (auto op : {"is_maximized", "minimize", "toggle_maximize", "close", "show", "start_dragging"})
        EXPECT_TRUE(ctx.capability.allows_window_operation("main", op)) << op;
    for (auto op : {"maximize", "set_title", "unmaximize", "set_size", "hide", "Minimize", ""})
        EXPECT_FALSE(ctx.capability.allows_window_operation("main", op)) << op;
    EXPECT_FALSE(ctx.capability.allows_window_operation("other", "minimize"));
    EXPECT_TRUE(ctx.capability.local_pages_only);
}

TEST(AppContext, SemanticVersions) {
    EXPECT_EQ(parse_semantic_version("1.1.0")->text(), "1.1.0");
    EXPECT_EQ(parse_semantic_version("10.0.27")->major, 10u);
    for (auto bad : {"", "1.1", "1.1.0.0", "01.1.0", "1.x.0", "1..0", "-1.1.0", "1.1.0 "})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

}  // namespace
}  // namespace velmora::app
