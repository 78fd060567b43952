// The compiled-in application context: everything the shell needs to open the program's one
// window. Nothing is read from a file at run time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "utils/json.h"
#include "utils/result.h"

namespace velmora::app {

struct SemanticVersion {
    unsigned major = 0, minor = 0, patch = 0;
    std::string text() const;
};

// "1.1.0" -> {1, 1, 0}; three dot-separated decimal numbers without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string start_page = "index.html";
    int width = 480;  // logical pixels
    int height = 680;
    int min_width = 480;
    int min_height = 680;
    bool centered = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool transparent = false;
    bool visible = false;      // the page shows the window once it has rendered
    bool decorations = false;  // the page draws its own title bar
    bool shadow = true;
};

// Operations of the shell that a page may ask for, by name.
namespace window_ops {
inline constexpr std::string_view kIsMaximized = "is_maximized";
inline constexpr std::string_view kMinimize = "minimize";
inline constexpr std::string_view kToggleMaximize = "toggle_maximize";
inline constexpr std::string_view kClose = "close";
inline constexpr std::string_view kShow = "show";
inline constexpr std::string_view kStartDragging = "start_dragging";
}  // namespace window_ops

// What the page of a window may call of the shell's own operations (the program's commands need
// no grant). Applies only to pages served from the embedded assets.
struct Capability {
    std::string identifier = "default";
    std::vector<std::string> windows;            // window labels
    bool local_pages_only = true;                // never remote content
    std::vector<std::string> window_operations;  // granted operations on the window

    bool allows_window_operation(std::string_view window, std::string_view op) const;
};

struct SecurityPolicy {
    // The configured policy text.
    std::string configured;
    // "'sha256-…'" for the page's script.
    std::string script_hash_source;
    // The policy sent with the page: the configured text plus a script source of 'self' (the
    // module script is a file of the assets) and the script's hash.
    std::string for_page() const;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;    // Base64 of the two-line minisign public-key file
    Json to_json() const;  // exactly {"endpoints": [...], "pubkey": "..."}
};

struct AppContext {
    std::string product_name;
    SemanticVersion version;
    std::string identifier;
    WindowConfig window;
    SecurityPolicy policy;
    Capability capability;
    UpdaterConfig updater;
    std::span<const EmbeddedAsset> assets;
};

// The updater settings compiled into the program (the same as every context's `updater`), for
// the update commands, which run without the window's context.
UpdaterConfig compiled_updater_config();

inline constexpr std::string_view kConfiguredPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:";

// Builds the context from the compiled-in data and a given asset table with its script hash.
Result<AppContext> build_app_context_from(std::span<const EmbeddedAsset> assets,
                                          std::string_view script_sha256);

// Builds the context with the generated asset table (programs that call it link velmora_assets).
inline Result<AppContext> build_app_context() {
    return build_app_context_from(embedded_assets(), embedded_script_sha256());
}

}  // namespace velmora::app
