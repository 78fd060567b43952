// The machine's clean lock: one clean at a time on the machine, whichever process runs it. The
// lock is held by its object and ends with it or with the process (a process that dies holding
// it leaves it free); it is no instance lock: a second program may start and scan.
//
// win32: the mutex "Global\Velmora.Clean" (the global namespace needs a privilege no standard
// user holds), made with a DACL granting SYSTEM and Administrators alone; taken with a wait of 0,
// where an abandoned mutex (its holder died) counts as taken. A mutex belongs to the thread that
// took it: the object must be released on that thread.
// posix (simulated machine): an exclusive flock on "clean.lock" in the machine's root folder
// (never the app-data folder, which the user may change), created when missing.
#pragma once

#include <memory>

#include "utils/result.h"

namespace velmora::platform {

class CleanLock {
public:
    virtual ~CleanLock() = default;
};

// Takes the lock without waiting: the held lock, nullptr when another holder has it, or an error
// when it cannot be asked for.
Result<std::unique_ptr<CleanLock>> try_take_clean_lock();

}  // namespace velmora::platform
