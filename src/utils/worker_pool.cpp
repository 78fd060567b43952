/*
 * Workers sleep on one condition variable and take tasks in order from a queue guarded by mutex_.
 * Destroying the pool lets them finish what is queued before they are joined.
 */
#include "utils/worker_pool.h"

#include <algorithm>
#include <atomic>

#include "utils/fatal.h"

namespace velmora {

WorkerPool::WorkerPool(size_t threads, std::string /*name*/) {
    // With no worker, queued tasks would never run and their futures would never be ready.
    threads = std::max<size_t>(threads, 1);
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker_loop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, or a worker between its test and its sleep could miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::worker_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // An empty queue here means the pool is stopping.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the lock released, so other workers can take tasks meanwhile.
        run_guarded(task);
    }
}

// Must not be called from a task of the same pool: the wait holds a worker, and with a single
// worker it would never end.
bool WorkerPool::for_each_index(size_t count, const std::function<void(size_t)>& fn) {
    std::vector<std::future<void>> futures;
    futures.reserve(count);
    // Holding `fn` by reference works because every future is waited for below, even after a
    // failure.
    for (size_t i = 0; i < count; ++i) futures.push_back(submit([&fn, i] { fn(i); }));
    bool all_ok = true;
    for (auto& f : futures) {
        try {
            f.get();
        } catch (...) {
            all_ok = false;
        }
    }
    return all_ok;
}

WorkerPool& WorkerPool::shared() {
    // hardware_concurrency may return 0, so the pool has at least two threads.
    static WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()), "data-parallel");
    return pool;
}

}  // namespace velmora
