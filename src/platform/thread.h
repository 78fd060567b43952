// Threads with a chosen stack size (std::thread cannot set one).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "utils/result.h"

namespace velmora::platform {

class NativeThread {
public:
    virtual ~NativeThread() = default;  // joins if still joinable
    virtual void join() = 0;
};

// Starts `body` on a new thread with a stack of `stack_bytes`. The body runs under
// run_guarded: a fatal error inside it is reported and ends only that thread.
Result<std::unique_ptr<NativeThread>> spawn_thread(size_t stack_bytes, std::string name,
                                                   std::function<void()> body);

}  // namespace velmora::platform
