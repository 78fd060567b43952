#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cstring>

#include "platform/posix/sim_machine.h"
#include "utils/fatal.h"

namespace velmora::platform {

// Gives the calling thread an alternate signal stack, so that a fault handler can run even
// after a stack overflow. Defined in fault_handler.cpp.
void install_alternate_signal_stack();

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    install_alternate_signal_stack();
    if (!start->name.empty()) {
        std::string short_name = start->name.substr(0, 15);
        ::pthread_setname_np(::pthread_self(), short_name.c_str());
    }
    run_guarded(start->body);
    return nullptr;
}

class PosixThread final : public NativeThread {
public:
    explicit PosixThread(pthread_t t) : thread_(t) {}
    ~PosixThread() override { join(); }
    void join() override {
        if (joinable_) {
            ::pthread_join(thread_, nullptr);
            joinable_ = false;
        }
    }

private:
    pthread_t thread_;
    bool joinable_ = true;
};

}  // namespace

Result<std::unique_ptr<NativeThread>> spawn_thread(size_t stack_bytes, std::string name,
                                                   std::function<void()> body) {
    pthread_attr_t attr;
    int rc = ::pthread_attr_init(&attr);
    if (rc != 0) return sim::os_error(rc);
    rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc != 0) {
        ::pthread_attr_destroy(&attr);
        return sim::os_error(rc);
    }
    auto* start = new Start{std::move(name), std::move(body)};
    pthread_t thread;
    rc = ::pthread_create(&thread, &attr, thread_main, start);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return sim::os_error(rc);
    }
    return std::unique_ptr<NativeThread>(new PosixThread(thread));
}

}  // namespace velmora::platform
