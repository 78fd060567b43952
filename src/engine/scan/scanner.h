// The interface every scanner implements, and what a scanner receives when it runs.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "engine/scan/progress_channel.h"
#include "engine/scan/scan_model.h"
#include "engine/scan/volume_index_ref.h"
#include "utils/result.h"

namespace velmora::engine {

// The scan's own cancel flag, shared by the orchestrator, the scanner tasks, the scanners and
// the progress aggregation. True means: stop as soon as possible.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

class LeftOutLog;

using ProgressSender = Sender<ScanProgressEvent>;
using ProgressReceiver = Receiver<ScanProgressEvent>;

struct ScanContext {
    ScanConfig config;  // the request, defaults filled in
    CancelFlag cancel;  // never null
    std::string session_id;
    // Where the scan records the items it leaves out (one bound per scan); none: the scanner
    // records its own.
    std::shared_ptr<LeftOutLog> left_out;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

class Scanner {
public:
    virtual ~Scanner() = default;

    // Runs the scanner to its end, sending progress records on `progress` as it goes. Returns
    // its category (with an empty item list when it found nothing) or an error with a display
    // text. Runs on a blocking thread.
    virtual Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) = 0;

    // The fixed scanner id ("system", "app", "file", ...).
    virtual std::string_view id() const = 0;

    // Hands the scanner the scan's shared volume index, or none. Scanners that keep an index
    // store it, releasing any earlier one; the others ignore the call.
    virtual void set_volume_index(VolumeIndexRef index) { (void)index; }
};

}  // namespace velmora::engine
