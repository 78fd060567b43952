#include "app/app_context.h"

#include <algorithm>
#include <charconv>

#include "app/app_info.h"

namespace velmora::app {

namespace {

// The minisign public key against which update packages are verified: Base64 of the public-key
// file ("untrusted comment: minisign public key 796BC61F27EB8EDE" and the key line).
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzk2QkM2MUYyN0VCOEVERQpSV1RlanVzbkg4WnJlVEhtdUxI"
    "blhwNWJoNVIrTy9pK3hFa1lycjNiNVp2emxWSExwM3NrRWtiZAo=";

constexpr std::string_view kUpdaterEndpoints[] = {
    "https://www.velmora.app/update/latest.json",
    "https://cdn.velmora.app/update/latest.json",
    "https://velmora-release.oss-cn-hangzhou.aliyuncs.com/corvana-update/latest.json",
};

}  // namespace

std::string SemanticVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        size_t dot = rest.find('.');
        std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
        if ((i < 2 && dot == std::string_view::npos) || part.empty() || (part.size() > 1 && part[0] == '0'))
            return Error("无效的版本号: " + std::string(text));
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        if (ec != std::errc() || end != part.data() + part.size())
            return Error("无效的版本号: " + std::string(text));
        if (i < 2) rest = rest.substr(dot + 1);
    }
    return v;
}

bool Capability::allows_window_operation(std::string_view window, std::string_view op) const {
    return std::find(windows.begin(), windows.end(), window) != windows.end() &&
           std::find(window_operations.begin(), window_operations.end(), op) != window_operations.end();
}

std::string SecurityPolicy::for_page() const {
    return configured + "; script-src 'self' " + script_hash_source;
}

Json UpdaterConfig::to_json() const {
    Json j = Json::object();
    j["endpoints"] = endpoints;
    j["pubkey"] = pubkey;
    return j;
}

UpdaterConfig compiled_updater_config() {
    UpdaterConfig config;
    for (auto e : kUpdaterEndpoints) config.endpoints.emplace_back(e);
    config.pubkey = std::string(kUpdaterPubkey);
    return config;
}

Result<AppContext> build_app_context_from(std::span<const EmbeddedAsset> assets,
                                          std::string_view script_sha256) {
    AppContext ctx;
    ctx.product_name = std::string(kProductName);
    auto version = parse_semantic_version(kAppVersion);
    if (!version) return std::move(version).error();
    ctx.version = *version;
    ctx.identifier = std::string(kAppIdentifier);

    ctx.window.title = ctx.product_name;

    if (script_sha256.empty()) return Error("缺少页面脚本的哈希");
    ctx.policy.configured = std::string(kConfiguredPolicy);
    ctx.policy.script_hash_source = "'sha256-" + std::string(script_sha256) + "'";

    ctx.capability.windows = {ctx.window.label};
    ctx.capability.window_operations = {
        std::string(window_ops::kIsMaximized),    std::string(window_ops::kMinimize),
        std::string(window_ops::kToggleMaximize), std::string(window_ops::kClose),
        std::string(window_ops::kShow),           std::string(window_ops::kStartDragging),
    };

    ctx.updater = compiled_updater_config();

    if (!lookup_asset(assets, "/index.html") || lookup_asset(assets, "/index.html")->path != "/index.html")
        return Error("内嵌资源中没有 /index.html");
    ctx.assets = assets;
    return ctx;
}

}  // namespace velmora::app
