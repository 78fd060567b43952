// A fixed-size pool of worker threads for data-parallel work (parsing chunks, sizing folders,
// file-metadata calls). Tasks run under run_guarded: a fatal error inside a task is reported
// and the task's future reports it as a broken promise instead of a value.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora {

class WorkerPool {
public:
    explicit WorkerPool(size_t threads, std::string name = "worker");
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    size_t size() const { return threads_.size(); }

    // Queues `fn`; the future holds its result. A task that ends abnormally leaves the future
    // with std::future_error (broken_promise).
    template <typename F>
    auto submit(F fn) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        enqueue([promise, fn = std::move(fn)]() mutable {
            if constexpr (std::is_void_v<R>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        });
        return future;
    }

    // Runs fn(i) for i in [0, count) on the pool and waits for all of them.
    // Returns false when any call ended abnormally.
    bool for_each_index(size_t count, const std::function<void(size_t)>& fn);

    // The process-wide pool sized to the machine's cores, created on first use.
    static WorkerPool& shared();

private:
    void enqueue(std::function<void()> task);
    void worker_loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmora
