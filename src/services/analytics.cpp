#include "services/analytics.h"

#include <sodium.h>
#include <toml++/toml.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/thread.h"
#include "platform/unicode.h"
#include "services/http.h"
#include "services/toml_key_paths.h"
#include "utils/log.h"

namespace velmora::services {
namespace {
// The settings file is a few lines; anything much larger is not ours.
constexpr uint64_t kSettingsFileMaxBytes = 1024 * 1024;
// The file's own keys are flat; the parser nests one level per key component, so a text with
// longer key paths is refused before it is parsed.
constexpr size_t kSettingsMaxKeyPath = 8;

static constexpr std::string_view kLogTarget = "velmora::services::analytics";

// The maker's API origin; VELMORA_API_BASE_URL overrides it.
constexpr std::string_view kDefaultApiBase = "https://api.velmora.app";
constexpr std::string_view kEventsPath = "/api/v1/events";

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string toml_type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string";
        case toml::node_type::integer: return "integer `" + std::to_string(*node.value<int64_t>()) + "`";
        case toml::node_type::floating_point: return "floating point";
        case toml::node_type::boolean:
            return std::string("boolean `") + (*node.value<bool>() ? "true" : "false") + "`";
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        default: return "datetime";
    }
}

Error wrong_type(std::string_view key, const toml::node& node, std::string_view expected) {
    return Error("invalid type: " + toml_type_name(node) + ", expected " + std::string(expected) +
                 " for key `" + std::string(key) + "`");
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += name;
    return out;
}

// Sends events on a few threads of their own, taken from a bounded queue: a burst of events
// against a server that does not answer holds at most kSenders threads and connections, and
// drops its oldest events rather than growing. At the end of the process the sends still queued
// or in flight get a bounded wait (each ends within the client's time-out) before the threads
// are joined, so that none is torn down mid-call.
class PendingSends {
public:
    static constexpr size_t kSenders = 4;
    static constexpr size_t kQueueLimit = 64;
    static constexpr size_t kSenderStackBytes = 1024 * 1024;

    void start(std::function<void()> body) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (queue_.size() >= kQueueLimit) {
            queue_.pop_front();
            if (!dropping_) {
                dropping_ = true;
                VLOG_WARN("[analytics] 埋点发送队列已满，丢弃最早的事件（静默忽略）");
            }
        }
        queue_.push_back(std::move(body));
        if (threads_.size() < kSenders && queue_.size() > idle_) {
            auto thread = platform::spawn_thread(kSenderStackBytes, "event-sender", [this] { run(); });
            if (thread)
                threads_.push_back(std::move(thread).value());
            else  // the senders already running take the event; with none, it waits for the next start
                VLOG_WARN("[analytics] 无法启动埋点发送线程（静默忽略）: " + thread.error().full_text());
        }
        wake_.notify_one();
    }

    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_cv_.wait_for(lock, limit, [this] { return queue_.empty() && active_ == 0; });
    }

    ~PendingSends() {
        std::unique_lock lock(mutex_);
        idle_cv_.wait_for(lock, std::chrono::seconds(6), [this] { return queue_.empty() && active_ == 0; });
        stopping_ = true;
        queue_.clear();
        lock.unlock();
        wake_.notify_all();
        for (auto& thread : threads_) thread->join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (stopping_) return;
            std::function<void()> body = std::move(queue_.front());
            queue_.pop_front();
            if (queue_.empty()) dropping_ = false;  // the burst is over
            ++active_;
            lock.unlock();
            body();
            lock.lock();
            --active_;
            if (queue_.empty() && active_ == 0) idle_cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::unique_ptr<platform::NativeThread>> threads_;  // started as needed, up to kSenders
    size_t idle_ = 0;                                               // threads waiting for an event
    size_t active_ = 0;                                             // sends in flight
    bool dropping_ = false;
    bool stopping_ = false;
};

PendingSends& pending_sends() {
    static PendingSends sends;
    return sends;
}

// Load-or-create runs one at a time in the process, so two first events cannot each create
// the file with an id of their own.
std::mutex& config_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::string new_uuid_v4() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

Result<AppConfig> parse_app_config(std::string_view text) {
    if (longest_toml_key_path(text) > kSettingsMaxKeyPath)
        return Error("键路径超过 " + std::to_string(kSettingsMaxKeyPath) + " 层");
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& err) {
        std::ostringstream msg;
        msg << err.description() << " at line " << err.source().begin.line << " column "
            << err.source().begin.column;
        return Error(msg.str());
    }
    AppConfig config;
    if (const toml::node* n = table.get("exclude_paths")) {
        const toml::array* arr = n->as_array();
        if (!arr) return wrong_type("exclude_paths", *n, "a sequence");
        for (const toml::node& entry : *arr) {
            auto s = entry.value<std::string>();
            if (!entry.is_string() || !s) return wrong_type("exclude_paths", entry, "a string");
            config.exclude_paths.push_back(*s);
        }
    }
    if (const toml::node* n = table.get("ui_theme")) {
        if (!n->is_string()) return wrong_type("ui_theme", *n, "a string");
        config.ui_theme = *n->value<std::string>();
    }
    if (const toml::node* n = table.get("last_scan_time")) {
        if (!n->is_string()) return wrong_type("last_scan_time", *n, "a string");
        config.last_scan_time = *n->value<std::string>();
    }
    if (const toml::node* n = table.get("device_id")) {
        if (!n->is_string()) return wrong_type("device_id", *n, "a string");
        config.device_id = *n->value<std::string>();
    } else {
        config.device_id = new_uuid_v4();
    }
    return config;
}

std::string serialize_app_config(const AppConfig& config) {
    std::string out = "exclude_paths = [";
    for (size_t i = 0; i < config.exclude_paths.size(); ++i) {
        if (i) out += ", ";
        out += toml_string(config.exclude_paths[i]);
    }
    out += "]\n";
    out += "ui_theme = " + toml_string(config.ui_theme) + "\n";
    if (config.last_scan_time) out += "last_scan_time = " + toml_string(*config.last_scan_time) + "\n";
    out += "device_id = " + toml_string(config.device_id) + "\n";
    return out;
}

Result<AppConfig> load_or_create_app_config() {
    auto local = platform::env_var("LOCALAPPDATA");
    if (!local) return Error("无法获取 LOCALAPPDATA 环境变量，请确认运行在 Windows 平台上");
    const std::string dir = join_path(*local, "Velmora");
    std::lock_guard lock(config_mutex());
    if (!platform::exists(dir)) {
        if (Status s = platform::create_directories(dir); !s)
            return Error("无法创建配置目录 " + dir + ": " + s.error().full_text());
    }
    const std::string file = join_path(dir, "config.toml");

    if (!platform::exists(file)) {
        AppConfig config;
        config.device_id = new_uuid_v4();
        const std::string text = serialize_app_config(config);
        // Written beside the file and renamed into place, so that no reader ever sees half a file.
        const std::string temp = file + "." + config.device_id.substr(0, 8) + ".tmp";
        Status written = platform::write_file(temp, text);
        if (written) written = platform::rename_replace(temp, file);
        if (!written) {
            (void)platform::remove_file(temp);
            return Error("写入默认配置文件 " + file + " 失败: " + written.error().full_text());
        }
        return config;
    }

    auto text = platform::read_file(file, kSettingsFileMaxBytes);
    if (!text) return Error("读取配置文件 " + file + " 失败: " + text.error().full_text());
    if (!platform::is_valid_utf8(*text))
        return Error("读取配置文件 " + file + " 失败: 文件内容不是有效的 UTF-8 文本");
    if (longest_toml_key_path(*text) > kSettingsMaxKeyPath)
        VLOG_WARN("配置文件键路径过深，已忽略", {"path", file});
    auto config = parse_app_config(*text);
    if (!config) return Error("解析配置文件 " + file + " 失败: " + config.error().full_text());
    return config;
}

bool validate_event_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (name[0] < 'a' || name[0] > 'z') return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

Json track_event_request(std::string_view device_id, std::string_view event,
                         const std::optional<Json>& meta) {
    Json body = Json::object();
    body["device_id"] = std::string(device_id);
    body["event"] = std::string(event);
    body["client_version"] = std::string(kClientVersion);
    if (meta) body["meta"] = *meta;
    return body;
}

std::string events_url() {
    std::string base;
    if (auto v = platform::env_var("VELMORA_API_BASE_URL"))
        base = *v;
    else
        base = std::string(kDefaultApiBase);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + std::string(kEventsPath);
}

void send_track_event(const std::string& url, const Json& request) {
    const std::string event = request.value("event", std::string());
    auto client = shared_http_client();
    auto response = client->post(url, "application/json", request.dump());
    if (!response) {
        VLOG_WARN("[analytics] 埋点上报失败（静默忽略）", {"event", event},
                  {"error", response.error().full_text()});
        return;
    }
    if (response->status < 200 || response->status > 299) {
        VLOG_WARN("[analytics] 埋点上报状态码异常（静默忽略）: event=" + event +
                  ", status=" + std::to_string(response->status));
        return;
    }
    VLOG_DEBUG("[analytics] 埋点上报成功: event=" + event);
}

void track_event(std::string_view event, std::optional<Json> meta) {
    auto config = load_or_create_app_config();
    if (!config) {
        VLOG_WARN("[analytics] 读取设备标识失败，放弃埋点上报", {"error", config.error().full_text()});
        return;
    }
    Json request = track_event_request(config->device_id, event, meta);
    std::string url = events_url();
    // The client (and the TLS library under it) comes first, so that at exit the sends still in
    // flight are waited for before the TLS library is torn down.
    (void)shared_http_client();
    pending_sends().start(
        [url = std::move(url), request = std::move(request)] { send_track_event(url, request); });
}

bool wait_for_pending_events(std::chrono::milliseconds limit) {
    return pending_sends().wait(limit);
}

}  // namespace velmora::services
