#include "utils/executor.h"

#include <exception>
#include <thread>

#include "utils/fatal.h"

namespace velmora {

namespace detail {

std::optional<std::string> run_capturing_failure(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (const FatalUnwind& unwind) {
        return unwind.info.message.value_or("未知 panic 原因");  // reported when raised
    } catch (const std::exception& e) {
        report_fatal(FatalInfo{std::string(e.what()), std::nullopt});
        return std::string(e.what());
    } catch (...) {
        report_fatal(FatalInfo{std::nullopt, std::nullopt});
        return std::string("未知 panic 原因");
    }
}

}  // namespace detail

// Threads hold their own reference to this block, so a thread never outlives what it touches.
struct Executor::Shared {
    std::string name;
    size_t max_threads;
    std::chrono::milliseconds idle_timeout;

    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable exit_cv;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    size_t peak = 0;
    bool stopping = false;
};

Executor::Executor(std::string name, size_t max_threads, std::chrono::milliseconds idle_timeout)
    : shared_(std::make_shared<Shared>()) {
    shared_->name = std::move(name);
    shared_->max_threads = max_threads < 1 ? 1 : max_threads;
    shared_->idle_timeout = idle_timeout;
}

Executor::~Executor() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->work_cv.notify_all();
    shared_->exit_cv.wait(lock, [&] { return shared_->threads == 0; });
}

size_t Executor::thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

size_t Executor::peak_thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->peak;
}

void Executor::enqueue(std::function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    shared_->queue.push_back(std::move(job));
    // Every queued job needs a thread of its own: one idle thread per job waiting.
    if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads) {
        lock.unlock();
        shared_->work_cv.notify_one();
        return;
    }
    ++shared_->threads;
    if (shared_->threads > shared_->peak) shared_->peak = shared_->threads;
    lock.unlock();
    try {
        std::thread(thread_loop, shared_).detach();
    } catch (const std::system_error&) {
        // No new thread: the job waits for a busy thread to finish.
        std::lock_guard relock(shared_->mutex);
        --shared_->threads;
        shared_->exit_cv.notify_all();
    }
}

void Executor::thread_loop(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->queue.empty()) {
            if (shared->stopping) break;
            ++shared->idle;
            bool woke = shared->work_cv.wait_for(lock, shared->idle_timeout,
                                                 [&] { return shared->stopping || !shared->queue.empty(); });
            --shared->idle;
            if (!woke) break;  // idle for too long
            continue;
        }
        auto job = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        job();  // jobs catch everything themselves
        job = nullptr;
        lock.lock();
    }
    --shared->threads;
    shared->exit_cv.notify_all();
}

}  // namespace velmora
