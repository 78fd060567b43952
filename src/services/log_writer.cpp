#include "services/log_writer.h"

#include <atomic>
#include <cstdio>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/unicode.h"

namespace velmora::services::crash_reporter {
namespace {

std::atomic<uint32_t> g_next_thread_number{1};

// The main thread takes number 1 while static objects are built, before any other thread exists.
[[maybe_unused]] const uint32_t kMainThreadNumber = current_thread_number();

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kItalic = "\x1b[3m";
constexpr const char* kReset = "\x1b[0m";

const char* level_colour(log::Level level) {
    switch (level) {
        case log::Level::Error: return "\x1b[31m";
        case log::Level::Warn: return "\x1b[33m";
        case log::Level::Info: return "\x1b[32m";
        case log::Level::Debug: return "\x1b[34m";
        case log::Level::Trace: return "\x1b[35m";
    }
    return "";
}

// True for the code points a reader may take as the end of a line or that change how the rest of
// the line is shown: C1 controls (U+0085 is a line break), the line and paragraph separators and
// the bidirectional controls.
bool is_hidden_control(char32_t c) {
    return (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
           c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The message and the field values are written as they are, except what could end the line or
// disguise it: C0 controls and DEL as \x.., the code points above as \u{..}, and bytes that are
// not UTF-8 as \x... So every record is one line, and text from outside (names, paths, error
// texts) can never look like a line the program wrote.
void append_escaped(std::string& out, std::string_view text) {
    char buf[16];
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) {
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        platform::Utf8Sequence seq = platform::read_utf8(text, i);
        if (!seq.well_formed) {
            for (size_t k = 0; k < seq.length; ++k) {
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i + k]));
                out += buf;
            }
        } else if (is_hidden_control(seq.code_point)) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(seq.code_point));
            out += buf;
        } else {
            out.append(text, i, seq.length);
        }
        i += seq.length;
    }
}

}  // namespace

uint32_t current_thread_number() {
    thread_local uint32_t number = g_next_thread_number.fetch_add(1, std::memory_order_relaxed);
    return number;
}

std::string format_log_line(const log::Event& event, platform::SystemTimePoint when, uint32_t thread_number,
                            bool colour) {
    platform::CalendarTime t = platform::to_utc(when);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.microsecond);
    char level[8];
    std::snprintf(level, sizeof level, "%5.*s", static_cast<int>(log::level_name(event.level).size()),
                  log::level_name(event.level).data());
    char thread[32];
    std::snprintf(thread, sizeof thread, "ThreadId(%02u)", thread_number);

    std::string out;
    out.reserve(96 + event.message.size());
    auto styled = [&](const char* style, std::string_view text) {
        if (colour) out += style;
        out += text;
        if (colour) out += kReset;
    };
    styled(kDim, stamp);
    out += ' ';
    styled(level_colour(event.level), level);
    out += ' ';
    styled(kDim, thread);
    out += ' ';
    styled(kDim, std::string(event.target) + ":");
    out += ' ';
    styled(kDim, std::to_string(event.line) + ":");
    out += ' ';
    append_escaped(out, event.message);
    for (const auto& field : event.fields) {
        out += ' ';
        styled(kItalic, field.name);
        styled(kDim, "=");
        append_escaped(out, field.value);
    }
    return out;
}

bool console_colour_enabled() {
    // Unset, empty, or not valid Unicode: colours stay on.
    auto value = platform::env_var("NO_COLOR");
    return !value.ok() || value->empty();
}

LogWriter::LogWriter(std::unique_ptr<platform::AppendFile> file, size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {}

Result<std::unique_ptr<LogWriter>> LogWriter::start(std::unique_ptr<platform::AppendFile> file,
                                                    size_t capacity) {
    std::unique_ptr<LogWriter> writer(new LogWriter(std::move(file), capacity));
    LogWriter* self = writer.get();
    auto thread = platform::spawn_thread(256 * 1024, "log-writer", [self] { self->run(); });
    if (!thread) return thread.error();
    writer->thread_ = std::move(*thread);
    return writer;
}

LogWriter::~LogWriter() {
    shutdown();
}

bool LogWriter::push(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        queue_.push_back(std::move(line));
    }
    wake_.notify_one();
    return true;
}

void LogWriter::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_) {
        thread_->join();
        thread_.reset();
    }
}

uint64_t LogWriter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void LogWriter::run() {
    std::string batch;
    for (;;) {
        batch.clear();
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            while (!queue_.empty()) {
                batch += queue_.front();
                queue_.pop_front();
            }
        }
        (void)file_->write(batch);  // errors while writing a line are not reported anywhere
    }
}

SessionSink::SessionSink(std::shared_ptr<LogWriter> writer, bool colour, bool echo)
    : writer_(std::move(writer)), colour_(colour), echo_(echo) {}

void SessionSink::write(const log::Event& event) {
    platform::SystemTimePoint when = platform::now();
    uint32_t thread = current_thread_number();
    std::string line = format_log_line(event, when, thread, false);
    line += '\n';
    if (!echo_) {
        // the file only
    } else if (colour_) {
        std::string console = format_log_line(event, when, thread, true);
        console += '\n';
        platform::write_stdout(console);
    } else {
        platform::write_stdout(line);
    }
    writer_->push(std::move(line));
}

}  // namespace velmora::services::crash_reporter
