#include "services/crash_reporter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "app/app_info.h"
#include "platform/checked_delete.h"
#include "platform/console.h"
#include "platform/fault_handler.h"
#include "platform/file_system.h"
#include "platform/stack_trace.h"
#include "services/app_data.h"
#include "services/log_writer.h"
#include "utils/log.h"

namespace velmora::services::crash_reporter {
namespace {

static constexpr std::string_view kLogTarget = "velmora::services::crash_reporter";

constexpr std::string_view kUnknownMessage = "未知 panic 原因";
constexpr std::string_view kUnknownLocation = "未知位置";
constexpr size_t kKeptLogs = 5;
// Session logs started within one second get "_2", "_3"… up to this many.
constexpr int kMaxSessionLogsPerSecond = 100;

// One report is written at a time, so that two crashes in the same second cannot mix their
// bytes in the one file they share; the later report replaces the earlier one whole.
std::mutex g_report_mutex;

// Bounded, allocation-free text building (also used by the fault handler).
struct Buf {
    char* out;
    size_t cap;
    size_t pos = 0;
    void put(std::string_view s) {
        for (char c : s) {
            if (pos + 1 >= cap) break;
            out[pos++] = c;
        }
        if (cap) out[pos < cap ? pos : cap - 1] = '\0';
    }
    void put_num(int value, int width) {
        char digits[12];
        int n = 0;
        unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 11);
        while (n < width && n < 11) digits[n++] = '0';
        char text[12];
        for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
        put(std::string_view(text, static_cast<size_t>(n)));
    }
};

// "%Y-%m-%d", `between`, then "%H", "%M" and "%S" joined by `time_separator`.
void put_date_time(Buf& b, const platform::CalendarTime& t, std::string_view between,
                   std::string_view time_separator) {
    b.put_num(t.year, 4);
    b.put("-");
    b.put_num(t.month, 2);
    b.put("-");
    b.put_num(t.day, 2);
    b.put(between);
    b.put_num(t.hour, 2);
    b.put(time_separator);
    b.put_num(t.minute, 2);
    b.put(time_separator);
    b.put_num(t.second, 2);
}

// "%Y-%m-%d_%H-%M-%S"
void put_file_stamp(Buf& b, const platform::CalendarTime& t) {
    put_date_time(b, t, "_", "-");
}

void file_name_into(const platform::CalendarTime& t, char* out, size_t cap) {
    Buf b{out, cap};
    b.put("crash_");
    put_file_stamp(b, t);
    b.put(".log");
}

size_t head_into(const platform::CalendarTime& t, std::string_view message, std::string_view location,
                 char* out, size_t cap) {
    Buf b{out, cap};
    b.put("=== Velmora 崩溃报告 ===\n时间: ");
    put_date_time(b, t, " ", ":");
    b.put(".");
    b.put_num(t.microsecond / 1000, 3);
    b.put("\n版本: ");
    b.put(app::kAppVersion);
    b.put("\nPanic 消息: ");
    b.put(message);
    b.put("\n位置: ");
    b.put(location);
    b.put("\n\n=== 堆栈跟踪 ===\n");
    return b.pos;
}

size_t fault_head(const platform::CalendarTime& t, const char* message, char* out, size_t cap) {
    return head_into(t, message, kUnknownLocation, out, cap);
}

void write_failed_into(const char* path, const char* os_error, char* out, size_t cap) {
    Buf b{out, cap};
    b.put("无法写入崩溃日志 ");
    b.put(path);
    b.put(": ");
    b.put(os_error);
    b.put("\n");
}

std::string join_path(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
    out += name;
    return out;
}

// The extension as a path library sees it: the text after the last dot, unless the dot starts
// the name (".log" has none).
bool has_log_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "log";
}

[[noreturn]] void on_terminate() {
    FatalInfo info;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const FatalUnwind&) {
            std::_Exit(kFatalExitCode);  // reported when it was raised
        } catch (const std::exception& e) {
            info.message = e.what();
        } catch (...) {
        }
    } else {
        info.message = "程序异常终止 (std::terminate)";
    }
    report_fatal(info);
    std::_Exit(kFatalExitCode);
}

}  // namespace

LogGuard::LogGuard(std::shared_ptr<LogWriter> writer) : writer_(std::move(writer)) {}

LogGuard::~LogGuard() {
    if (writer_) writer_->shutdown();
}

std::string crash_report_file_name(const platform::CalendarTime& local) {
    char name[64];
    file_name_into(local, name, sizeof name);
    return name;
}

std::string crash_report_text(const platform::CalendarTime& local, std::string_view message,
                              std::string_view location, std::string_view stack_trace) {
    std::vector<char> head(message.size() + location.size() + 512);
    size_t n = head_into(local, message, location, head.data(), head.size());
    std::string text(head.data(), n);
    text += stack_trace;
    text += '\n';
    return text;
}

std::string format_location(const std::source_location& where) {
    std::string_view file = where.file_name();
    for (std::string_view top : {"/src/", "\\src\\", "/tests/", "\\tests\\"}) {
        size_t at = file.rfind(top);
        if (at != std::string_view::npos) {
            file.remove_prefix(at + 1);
            break;
        }
    }
    return std::string(file) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

void crash_panic_hook(const std::string& log_dir, const FatalInfo& info) {
    try {
        std::string message = info.message ? *info.message : std::string(kUnknownMessage);
        std::string location =
            info.location ? format_location(*info.location) : std::string(kUnknownLocation);
        std::string trace = platform::capture_stack_trace(1);

        VLOG_ERROR("应用程序发生 panic:\n" + trace, {"panic.message", message}, {"panic.location", location});

        // One reading of the clock names the file and fills the time line.
        platform::CalendarTime local = platform::to_local(platform::now());
        std::string path = join_path(log_dir, crash_report_file_name(local));
        std::string text = crash_report_text(local, message, location, trace);
        Status written;
        {
            std::lock_guard lock(g_report_mutex);
            // Never written through a link or into a file with another name: those are cleared
            // first; an earlier report of the same second is replaced by a new file.
            (void)app_data::clear_own_file(path, [](const std::string&) {});
            if (platform::is_regular_file(path)) (void)platform::remove_file(path);
            written = platform::write_new_file(path, text);
        }
        if (!written.ok()) {
            platform::write_stderr("无法写入崩溃日志 " + path + ": " + written.error().full_text() + "\n");
        }
    } catch (...) {
        // The hook never fails itself.
    }
}

void install_crash_hook(std::string log_dir) {
    set_fatal_hook([dir = log_dir](const FatalInfo& info) { crash_panic_hook(dir, info); });
    std::set_terminate(on_terminate);
    auto faults = platform::install_fault_handler(log_dir, {file_name_into, fault_head, write_failed_into});
    if (!faults.ok()) VLOG_WARN("无法安装硬件异常处理程序: " + faults.error().full_text());
}

// A crash report of this program: "crash_…" with the extension "log" (case-sensitive).
bool is_crash_report_name(std::string_view name) {
    return name.starts_with("crash_") && has_log_extension(name);
}

Status prune_old_logs(const std::string& log_dir) {
    auto entries = platform::list_directory(log_dir);
    if (!entries) return std::move(entries).error().with_context("无法读取日志目录: " + log_dir);
    // A log folder that is a link leads into someone else's files: nothing is pruned there.
    if (auto standing = platform::symlink_metadata(log_dir);
        !standing || standing->attributes.is_reparse_point)
        return Error("日志目录是重解析点，不清理: " + log_dir);
    // Where the folder really is: every deletion must still land there.
    auto folder_final = platform::resolve_final_path(log_dir);
    if (!folder_final)
        return std::move(folder_final).error().with_context("无法确定日志目录的实际位置: " + log_dir);
    struct Candidate {
        std::string path;
        std::string name;
        platform::FileTime modified;
    };
    std::vector<Candidate> candidates;
    for (const auto& entry : *entries) {
        if (!is_crash_report_name(entry.name)) continue;
        // The entry's own metadata from the listing: links, folders and anything that is not a
        // plain file are never candidates.
        const auto& a = entry.info.attributes;
        if (a.is_reparse_point || a.is_directory || !platform::is_regular_file(entry.path)) continue;
        candidates.push_back({entry.path, entry.name, entry.info.modified});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    for (size_t i = kKeptLogs; i < candidates.size(); ++i) {
        if (auto removed = app_data::delete_own_file(candidates[i].path, *folder_final); !removed.ok()) {
            VLOG_WARN("删除旧日志文件失败", {"error", removed.error().full_text()},
                      {"file", candidates[i].path});
        }
    }
    return {};
}

// The app-data folder above the log folder.
std::string parent_of(const std::string& path) {
    std::string out = path;
    while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
    const size_t sep = out.find_last_of("\\/");
    return sep == std::string::npos ? std::string() : out.substr(0, sep);
}

// This run's session log, created new (never a file or link that stands at the name already).
Result<std::unique_ptr<platform::AppendFile>> create_session_log(const std::string& log_dir,
                                                                 std::string& path) {
    char stamp[32];
    Buf b{stamp, sizeof stamp};
    put_file_stamp(b, platform::to_local(platform::now()));
    const std::string base = join_path(log_dir, std::string("session_") + stamp);
    Error last("no free session log name");
    for (int n = 1; n <= kMaxSessionLogsPerSecond; ++n) {
        path = n == 1 ? base : base + "_" + std::to_string(n);
        auto file = platform::create_append_new(path);
        if (file) return file;
        last = std::move(file).error();
        if (platform::fs_error_kind(last) != platform::FsErrorKind::AlreadyExists) return last;
    }
    return last;
}

Result<LogGuard> init_logging(const std::string& log_dir, bool echo_to_console) {
    // The app-data folder and its own subfolders as real folders; what had to be mended is
    // logged once the log runs.
    std::vector<std::string> warnings;
    const auto collect = [&warnings](const std::string& text) { warnings.push_back(text); };
    const std::string app_dir = parent_of(log_dir);
    if (Status ready = app_dir.empty() ? platform::create_directories(log_dir)
                                       : app_data::prepare_app_data(app_dir, collect);
        !ready.ok())
        return std::move(ready).error().with_context("无法创建日志目录: " + log_dir);
    if (Status made = app_data::ensure_own_folder(log_dir, collect); !made.ok())
        return std::move(made).error().with_context("无法创建日志目录: " + log_dir);

    std::string path;
    auto file = create_session_log(log_dir, path);
    if (!file) {
        (void)app_data::ensure_own_folder(log_dir, collect);
        file = create_session_log(log_dir, path);
    }
    if (!file) fatal("无法打开会话日志文件 " + path + ": " + file.error().full_text());

    auto started = LogWriter::start(std::move(*file));
    if (!started) fatal("无法启动日志写入线程: " + started.error().full_text());
    std::shared_ptr<LogWriter> writer(std::move(*started));

    // The sink lives as long as the process.
    auto* sink = new SessionSink(writer, console_colour_enabled(), echo_to_console);
    if (!log::install_sink(sink)) {
        delete sink;
        fatal("全局日志记录器已经安装，不能再次安装");
    }

    install_crash_hook(log_dir);
    for (const auto& warning : warnings) VLOG_WARN(warning);

    if (platform::exists(log_dir)) {
        if (auto pruned = prune_old_logs(log_dir); !pruned.ok())
            VLOG_WARN("日志轮转失败", {"error", pruned.error().full_text()});
    }
    VLOG_INFO("日志系统初始化完成", {"log_dir", log_dir}, {"level", "INFO"});
    return LogGuard(std::move(writer));
}

}  // namespace velmora::services::crash_reporter
