// The clean command: deletes what the user chose from the scan result and reports what happened.
#pragma once

#include <chrono>

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

// execute_clean {targets: [CleanTarget]} → CleanReport. One clean at a time.
void execute_clean(app::CommandContext& ctx);

// Whether a clean runs now.
bool clean_running();

// The running state of the one clean, held while a clean's body runs (also when it unwinds).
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

// The program ends: no clean starts from now on, and a running one is waited for up to `limit`.
// True when none runs any more.
bool close_cleans_and_wait(std::chrono::milliseconds limit);

// Cleans are accepted again (tests that end the shell and go on in the same process).
void reopen_cleans_for_tests();

}  // namespace velmora::commands
