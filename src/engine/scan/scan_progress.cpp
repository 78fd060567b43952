#include "engine/scan/scan_progress.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "utils/log.h"
#include "utils/saturating.h"
#include "utils/throttle.h"

namespace velmora::engine {
namespace {
static constexpr std::string_view kLogTarget = "velmora::engine::scan_progress";
constexpr std::string_view kProgressEvent = "scan_progress";
}  // namespace

bool ScanState::try_start() {
    uint8_t current = bits_.load();
    do {
        if (current & kRunning) return false;
    } while (!bits_.compare_exchange_weak(current, kRunning));
    return true;
}

void ScanState::finish() {
    bits_.store(0);
}

bool ScanState::request_cancel() {
    uint8_t current = bits_.load();
    do {
        if (!(current & kRunning)) return false;
    } while (!bits_.compare_exchange_weak(current, static_cast<uint8_t>(current | kCancel)));
    return true;
}

bool ScanState::running() const {
    return bits_.load() & kRunning;
}
bool ScanState::cancel_requested() const {
    return bits_.load() & kCancel;
}

ScanState& scan_state() {
    static ScanState state;
    return state;
}

Status emit_scan_progress(EventEmitter& app, const ScanProgressEvent& event) {
    return app.emit(kProgressEvent, to_json(event));
}

void progress_aggregation_task(ProgressReceiver receiver, EmitterRef app, CancelFlag cancel, uint32_t total,
                               AggregationTiming timing) {
    const utils::MonoClock& clock = *timing.clock;
    std::map<std::string, uint64_t> latest_bytes, final_bytes;
    std::map<std::string, uint32_t> latest_items, final_items;
    std::set<std::string> completed;
    std::string session_id;
    std::string phase = "正在准备扫描...";
    std::string current_path;
    auto last_built = clock.now() - utils::Throttle::kInterval;
    utils::Throttle throttle(app, clock);

    auto build = [&](bool final_event) {
        ScanProgressEvent e;
        e.source = "orchestrator";
        e.session_id = session_id;
        e.percent =
            total == 0
                ? 100.0
                : std::min(100.0, static_cast<double>(completed.size()) / static_cast<double>(total) * 100.0);
        e.current_path = final_event ? std::string() : current_path;
        uint32_t items = 0;
        for (const auto& [key, latest] : latest_items) {
            auto f = final_items.find(key);
            items += f != final_items.end() ? f->second : latest;  // wraps at 2^32
        }
        uint64_t bytes = 0;
        for (const auto& [key, latest] : latest_bytes) {
            auto f = final_bytes.find(key);
            utils::add_saturating(bytes, f != final_bytes.end() ? f->second : latest);
        }
        e.scanned_items = items;
        e.found_bytes = bytes;
        if (final_event) {
            // The final phase follows the scan's cancel flag: a scanner that failed without
            // reporting completion does not make the scan a cancelled one.
            e.phase = cancel && cancel->load() ? "扫描已取消" : "扫描完成";
        } else {
            e.phase = phase;
        }
        e.is_complete = final_event;
        return e;
    };

    for (;;) {
        if (cancel && cancel->load()) {
            VLOG_INFO("ScanOrchestrator: cancellation detected in progress loop");
            break;
        }
        auto received = receiver.recv_timeout(timing.receive_timeout);
        if (received.status == RecvStatus::Timeout) continue;
        if (received.status == RecvStatus::Closed) break;
        const ScanProgressEvent& m = *received.message;

        if (session_id.empty() && !m.session_id.empty()) session_id = m.session_id;
        const std::string key = m.source.empty() ? std::string("unknown") : m.source;
        latest_bytes[key] = m.found_bytes;
        latest_items[key] = m.scanned_items;
        if (m.is_complete && completed.insert(key).second) {
            final_bytes[key] = m.found_bytes;
            final_items[key] = m.scanned_items;
        }
        if (!m.phase.empty()) phase = m.phase;
        if (!m.current_path.empty()) current_path = m.current_path;

        const auto now = clock.now();
        if (now - last_built >= utils::Throttle::kInterval) {
            throttle.emit(kProgressEvent, to_json(build(false)));
            last_built = now;
        }
    }
    // Messages still queued are discarded with the receiver; later sends fail.
    receiver.close();
    throttle.flush(kProgressEvent, to_json(build(true)));
}

CancelWatcher::CancelWatcher(CancelFlag flag, ScanState& state) {
    // The first test happens before the constructor returns, so a request made before the scan
    // got this far reaches every scanner task.
    if (state.cancel_requested()) {
        flag->store(true);
        return;
    }
    thread_ = std::thread([this, flag = std::move(flag), &state] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (state.cancel_requested()) {
                flag->store(true);
                return;
            }
            wake_.wait_for(lock, kPoll, [this] { return stopping_; });
        }
    });
}

CancelWatcher::~CancelWatcher() {
    stop();
}

void CancelWatcher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void cancel_scan(EventEmitter* app, ScanState& state, CancelWaitTiming timing) {
    VLOG_INFO("[cancel_scan] 被调用");
    if (!state.request_cancel()) {
        VLOG_INFO("[cancel_scan] 当前无扫描任务，忽略取消请求");
        return;
    }
    VLOG_INFO("[cancel_scan] 取消标志已设置，等待扫描器响应");
    Status sent = app ? app->emit("scan_cancelled", Json(nullptr)) : Status(Error("no application handle"));
    if (!sent) VLOG_ERROR("[cancel_scan] 发送 scan_cancelled 事件失败", {"error", sent.error().full_text()});

    const auto began = timing.clock->now();
    for (;;) {
        if (!state.running()) {
            VLOG_INFO("[cancel_scan] 扫描任务已结束，取消完成");
            return;
        }
        if (std::chrono::duration_cast<std::chrono::seconds>(timing.clock->now() - began).count() > 4) {
            VLOG_WARN("[cancel_scan] 等待扫描任务结束超时（5s），按已完成处理");
            return;
        }
        timing.sleep(std::chrono::milliseconds(50));
    }
}

}  // namespace velmora::engine
