// The clean command: deletes what the user chose from the scan result and reports what happened.
#pragma once

#include <memory>
#include <string_view>

#include "platform/clean_lock.h"
#include "utils/result.h"

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

// execute_clean {targets: [CleanTarget]} → CleanReport. One clean at a time.
void execute_clean(app::CommandContext& ctx);

// Whether a clean (execute_clean, run_system_cleanup, cleanup_orphan_profile) runs now.
bool clean_running();

// The running state of the one clean of this process, held while a clean's body runs (also when
// it unwinds).
class CleanSlot {
public:
    enum class Admission { Held, Busy, Closed };
    CleanSlot();
    ~CleanSlot();
    CleanSlot(const CleanSlot&) = delete;
    CleanSlot& operator=(const CleanSlot&) = delete;

    // Held: this is the running clean. Busy: another one runs. Closed: the program is ending.
    Admission admission() const { return admission_; }
    bool held() const { return admission_ == Admission::Held; }

private:
    Admission admission_ = Admission::Busy;
};

// The right to clean now: this process's one clean and the machine's clean lock, taken in that
// order and held together. Both belong to the thread that took them (the command's own).
struct CleanTurn {
    CleanSlot slot;
    std::unique_ptr<platform::CleanLock> machine_lock;
};

// Takes the turn, or gives the message to refuse the call with (logged at ERROR after `who`):
// "程序正在退出，清理未开始", "已有清理任务正在进行中，请等待完成后重试" (this process),
// "另一个 Velmora 正在清理，请稍后再试" (another process holds the machine's lock).
Result<std::unique_ptr<CleanTurn>> take_clean_turn(std::string_view who);

// The program ends: no clean starts from now on, and a running one is waited for until it ends,
// with no fixed total, unless its running step outlives its own bound (engine/clean/clean_watch.h).
// True when the clean ended; false when the wait was given up for an overdue step.
bool close_cleans_and_wait();

// Cleans are accepted again (tests that end the shell and go on in the same process).
void reopen_cleans_for_tests();

}  // namespace velmora::commands
