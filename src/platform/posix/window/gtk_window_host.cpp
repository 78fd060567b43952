// The Linux window host: GTK 3 and WebKitGTK 4.1.
//
// Ordering: events and answers go through one queue that the main loop drains in order, each
// message handed to the page's receiver as a function argument (data, never script text).
//
// Visibility: WebKit stops animation frames of a page whose view is not mapped, and the page
// shows its window from an animation frame. So the window is mapped from the start, but
// unmanaged, outside the screen, transparent and out of the task bar, until the page asks to
// show it.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <string>

#include "app/call_message.h"
#include "app/command_table.h"
#include "platform/environment.h"
#include "platform/posix/window/bridge_script.h"
#include "platform/window_host.h"
#include "utils/log.h"

namespace velmora::platform {

static constexpr std::string_view kLogTarget = "velmora::platform::window";

namespace gtk {
namespace {

std::string random_token() {
    std::random_device rd;
    std::string token;
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) token.push_back(hex[rd() % 16]);
    return token;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool is_own_uri(const char* uri) {
    return uri && starts_with(uri, std::string(kAppScheme) + "://");
}

// The program runs elevated, and its environment is the user's: any program of the user can set
// a variable. No variable may open a channel into the process, so these are removed before GTK
// and the web view library read them (the web view's own processes, started later, inherit the
// environment without them):
//   WEBKIT_INSPECTOR_SERVER, WEBKIT_INSPECTOR_HTTP_SERVER: a remote inspector server without
//     authentication that evaluates script in the page, where the call channel and its token live;
//   WEBKIT_INJECTED_BUNDLE_PATH: a folder from which code is loaded into the page's process;
//   GTK_DEBUG: its "interactive" flag opens GTK's inspector, a second window that edits the
//     process's widgets and objects (the web view's settings among them).
constexpr const char* kChannelVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER",
                                             "WEBKIT_INJECTED_BUNDLE_PATH", "GTK_DEBUG"};

void remove_channel_variables() {
    for (const char* name : kChannelVariables) (void)unset_env_var(name);
}

class Host : public app::AppHandle {
public:
    Host(const app::AppContext& context, CallHandler on_call)
        : context_(context), on_call_(std::move(on_call)), token_(random_token()) {}

    Result<int> run();

    Status emit(std::string_view event, const Json& payload) override {
        Json m = Json::object();
        m["kind"] = "event";
        m["event"] = std::string(event);
        m["payload"] = payload;
        return push(m);
    }

    void request_exit() override {
        std::lock_guard lock(mutex_);
        if (closed_ || !window_) return;
        g_idle_add(
            [](gpointer w) -> gboolean {
                gtk_window_close(GTK_WINDOW(w));
                return G_SOURCE_REMOVE;
            },
            window_);
    }

private:
    Status push(const Json& message);
    static gboolean drain(gpointer self);
    void deliver(const std::string& text);

    void serve(WebKitURISchemeRequest* request);
    void on_message(const std::string& text);
    void window_operation(const std::string& op, const app::Responder& responder);
    void reveal();
    void on_size_allocate(int width, int height);

    static void on_uri_scheme(WebKitURISchemeRequest* request, gpointer self) {
        static_cast<Host*>(self)->serve(request);
    }
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
        return TRUE;  // no context menu
    }
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
        auto* host = static_cast<Host*>(self);
        if (event->type == GDK_BUTTON_PRESS) {
            host->last_button_ = event->button;
            host->last_x_root_ = static_cast<int>(event->x_root);
            host->last_y_root_ = static_cast<int>(event->y_root);
            host->last_time_ = event->time;
        }
        return FALSE;
    }
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
        auto* host = static_cast<Host*>(self);
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(host->window_), &w, &h);
        host->on_size_allocate(w, h);
        return FALSE;
    }
    static void on_destroy(GtkWidget*, gpointer self) {
        auto* host = static_cast<Host*>(self);
        {
            std::lock_guard lock(host->mutex_);
            host->closed_ = true;
        }
        host->view_ = nullptr;
        gtk_main_quit();
    }

    const app::AppContext& context_;
    CallHandler on_call_;
    std::string token_;

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool revealed_ = false;
    bool hidden_unmanaged_ = false;
    int last_width_ = 0, last_height_ = 0;

    guint last_button_ = 0;
    int last_x_root_ = 0, last_y_root_ = 0;
    guint32 last_time_ = 0;

    std::mutex mutex_;
    std::deque<std::string> outbox_;
    bool drain_scheduled_ = false;
    bool closed_ = false;
};

Status Host::push(const Json& message) {
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    if (closed_) return Error("窗口已关闭，无法发送消息");
    outbox_.push_back(std::move(text));
    if (!drain_scheduled_) {
        drain_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &Host::drain, this, nullptr);
    }
    return ok_status();
}

gboolean Host::drain(gpointer self) {
    auto* host = static_cast<Host*>(self);
    std::deque<std::string> batch;
    {
        std::lock_guard lock(host->mutex_);
        batch.swap(host->outbox_);
        host->drain_scheduled_ = false;
    }
    for (const auto& text : batch) host->deliver(text);
    return G_SOURCE_REMOVE;
}

void Host::deliver(const std::string& text) {
    if (!view_) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(text.c_str()));
    // Calls are carried to the web process in the order they are made.
    webkit_web_view_call_async_javascript_function(
        view_, "if (window.__velmora_deliver) window.__velmora_deliver(message);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Host::serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = app::serve_asset(context_.assets, path && *path ? path : "/");
    if (!served) {
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    // Every response that serves the page carries its policy (unknown paths answer with the page).
    if (served->is_page)
        soup_message_headers_append(headers, "Content-Security-Policy", context_.policy.for_page().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void Host::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string copy(text ? text : "");
    g_free(text);
    static_cast<Host*>(self)->on_message(copy);
}

void Host::on_message(const std::string& text) {
    // Only the bridge in the main frame of our own page knows the token.
    if (!view_ || !is_own_uri(webkit_web_view_get_uri(view_))) return;
    auto parsed = app::parse_call_message(text);
    if (!parsed || !parsed->value.is_object()) return;
    Json& m = parsed->value;
    auto token = m.find("token");
    if (token == m.end() || !token->is_string() || token->get<std::string>() != token_) {
        VLOG_WARN("忽略来源不明的页面消息");
        return;
    }
    auto id = m.find("id");
    auto kind = m.find("kind");
    auto cmd = m.find("cmd");
    if (id == m.end() || !id->is_number_unsigned() || kind == m.end() || *kind != "invoke" ||
        cmd == m.end() || !cmd->is_string())
        return;
    uint64_t call_id = id->get<uint64_t>();
    app::Responder responder([this, call_id](app::Answer a) {
        Json answer = Json::object();
        answer["kind"] = "answer";
        answer["id"] = call_id;
        answer["ok"] = a.ok;
        answer["value"] = std::move(a.value);
        (void)push(answer);
    });
    std::string name = cmd->get<std::string>();
    if (starts_with(name, "window|")) {
        window_operation(name.substr(7), responder);
        return;
    }
    if (parsed->too_deep_key) {
        responder.reject(app::too_deep_message(name, *parsed->too_deep_key));
        return;
    }
    Json args = app::take_call_args(m);
    if (!on_call_(name, std::move(args), responder, *this)) responder.reject(app::not_found_message(name));
}

void Host::window_operation(const std::string& op, const app::Responder& responder) {
    namespace ops = app::window_ops;
    if (!context_.capability.allows_window_operation(context_.window.label, op)) {
        VLOG_WARN("拒绝页面请求的窗口操作", {"op", op});
        responder.reject("窗口操作 " + op + " 不被允许");
        return;
    }
    GtkWindow* window = GTK_WINDOW(window_);
    if (op == ops::kIsMaximized) {
        responder.resolve(static_cast<bool>(gtk_window_is_maximized(window)));
        return;
    }
    if (op == ops::kMinimize) {
        gtk_window_iconify(window);
    } else if (op == ops::kToggleMaximize) {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    } else if (op == ops::kShow) {
        reveal();
    } else if (op == ops::kStartDragging) {
        if (last_button_ != 0)
            gtk_window_begin_move_drag(window, static_cast<gint>(last_button_), last_x_root_, last_y_root_,
                                       last_time_);
    } else if (op == ops::kClose) {
        responder.resolve(nullptr);
        g_idle_add(
            [](gpointer w) -> gboolean {
                gtk_window_close(GTK_WINDOW(w));
                return G_SOURCE_REMOVE;
            },
            window);
        return;
    }
    responder.resolve(nullptr);
}

void Host::reveal() {
    GtkWindow* window = GTK_WINDOW(window_);
    if (!revealed_) {
        revealed_ = true;
        if (hidden_unmanaged_) {
            // Hand the window to the window manager: unmapped, managed again, then mapped.
            gtk_widget_hide(window_);
            gdk_window_set_override_redirect(gtk_widget_get_window(window_), FALSE);
            hidden_unmanaged_ = false;
        }
        // Into the middle of the monitor it was placed on, visible and in the task bar.
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        int w = 0, h = 0;
        gtk_window_get_size(window, &w, &h);
        if (monitor) {
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            gtk_window_move(window, area.x + std::max(0, (area.width - w) / 2),
                            area.y + std::max(0, (area.height - h) / 2));
        }
        gtk_window_set_skip_taskbar_hint(window, context_.window.skip_taskbar);
        gtk_window_set_skip_pager_hint(window, FALSE);
        gtk_widget_set_opacity(window_, 1.0);
        gtk_widget_show(window_);
    }
    gtk_window_present(window);
}

void Host::on_size_allocate(int width, int height) {
    if (width == last_width_ && height == last_height_) return;
    last_width_ = width;
    last_height_ = height;
    Json size = Json::object();
    size["width"] = width;
    size["height"] = height;
    (void)emit(kWindowResizedEvent, size);
}

gboolean Host::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* req = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(req);
            if (is_own_uri(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                VLOG_WARN("拒绝导航到外部地址", {"uri", uri ? uri : ""});
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);  // no second window
            return TRUE;
        default: return FALSE;
    }
}

Result<int> Host::run() {
    remove_channel_variables();
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) return Error("无法初始化 GTK（没有可用的显示）");

    WebKitWebContext* web_context = webkit_web_context_new();
    webkit_web_context_set_automation_allowed(web_context, FALSE);
    webkit_web_context_register_uri_scheme(web_context, kAppScheme, &Host::on_uri_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = kBridgeScript;
    script.replace(script.find("@TOKEN@"), 7, token_);
    std::string allow = std::string(kAppScheme) + "://*/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-received::velmora", G_CALLBACK(&Host::on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(content, "velmora"))
        return Error("无法注册页面消息通道");

    // The view's options are set here, not left to defaults: no inspector, no file access, no
    // second window.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                         "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Host::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&Host::on_create), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&Host::on_context_menu), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&Host::on_button_press), this);

    const app::WindowConfig& cfg = context_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, cfg.title.c_str());
    gtk_window_set_role(window, cfg.label.c_str());
    gtk_window_set_default_size(window, cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, cfg.resizable);
    gtk_window_set_deletable(window, cfg.closable);
    gtk_window_set_focus_on_map(window, cfg.focus);
    gtk_window_set_keep_above(window, cfg.always_on_top);
    // No native title bar. Where the desktop composites windows, a client-side frame without a
    // title bar keeps the resize edges and the shadow (drawn in transparent margins); elsewhere
    // the window has no frame at all.
    if (!cfg.decorations && !gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
        gtk_window_set_decorated(window, FALSE);
    } else if (!cfg.decorations) {
        GtkWidget* no_title = gtk_event_box_new();
        gtk_widget_set_no_show_all(no_title, TRUE);  // stays hidden: no title bar is drawn
        gtk_window_set_titlebar(window, no_title);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&Host::on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&Host::on_configure), this);

    // Hidden at creation, but mapped (see the top of this file): transparent, off screen, not in
    // the task bar. The page's show() puts it in the middle of the screen.
    // Window managers keep managed windows on screen, so until then the window is not managed
    // (override-redirect on X11) and sits outside the screen.
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_widget_set_opacity(window_, 0.0);
    gtk_widget_realize(window_);
    hidden_unmanaged_ = true;
    gdk_window_set_override_redirect(gtk_widget_get_window(window_), TRUE);
    gtk_window_move(window, -(cfg.width + 20000), -(cfg.height + 20000));

    webkit_web_view_load_uri(view_, kStartUrl);
    gtk_widget_show_all(window_);
    if (cfg.visible) reveal();

    VLOG_INFO("窗口已创建", {"label", cfg.label}, {"width", cfg.width}, {"height", cfg.height});
    gtk_main();
    return 0;
}

}  // namespace
}  // namespace gtk

Result<int> run_window_host(const app::AppContext& context, CallHandler on_call) {
    // Lives until the process ends: command tasks may still emit after the loop has ended.
    auto* host = new gtk::Host(context, std::move(on_call));
    return host->run();
}

}  // namespace velmora::platform
