// A task executor whose thread count grows on demand: a task never waits for a free thread,
// because a task may block on other tasks of the same or another executor (a scan waits for its
// own workers while a cancel call must still run beside it). Idle threads retire after a while.
//
// The outcome of a task tells a result apart from an abnormal end: a `fatal()` or an exception
// inside the task is reported through the crash hook and turns into `TaskOutcome::abnormal()`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora {

// How a task ended: with a value, or abnormally (fatal error or exception). For void tasks the
// value is std::monostate.
template <typename T>
class TaskOutcome {
public:
    static TaskOutcome completed(T value) { return TaskOutcome(std::move(value), {}); }
    static TaskOutcome abnormal(std::string message) { return TaskOutcome(std::nullopt, std::move(message)); }

    bool ok() const { return value_.has_value(); }
    bool ended_abnormally() const { return !ok(); }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T& value() const& { return *value_; }
    // The failure text when the task ended abnormally ("未知 panic 原因" when it had none).
    const std::string& failure() const { return failure_; }

private:
    TaskOutcome(std::optional<T> v, std::string f) : value_(std::move(v)), failure_(std::move(f)) {}
    std::optional<T> value_;
    std::string failure_;
};

namespace detail {

// Runs `body` and returns an empty optional on success, else the failure text. Fatal errors were
// reported when raised; other exceptions are reported here, as run_guarded does.
std::optional<std::string> run_capturing_failure(const std::function<void()>& body);

template <typename T>
struct TaskState {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::optional<TaskOutcome<T>> outcome;
};

}  // namespace detail

// A handle on a submitted task. Dropping it detaches the task; `wait` blocks until it ends.
template <typename T>
class Task {
public:
    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

    bool valid() const { return state_ != nullptr; }

    TaskOutcome<T> wait() {
        std::unique_lock lock(state_->mutex);
        state_->done_cv.wait(lock, [&] { return state_->outcome.has_value(); });
        return *state_->outcome;
    }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

class Executor {
public:
    // `max_threads` bounds the growth as a last safety net; `idle_timeout` is how long a thread
    // without work stays around.
    explicit Executor(std::string name, size_t max_threads = 1024,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~Executor();  // waits for running and queued tasks
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Starts `fn` on a thread of the executor (an idle one, else a new one).
    template <typename F>
    auto spawn(F fn) -> Task<std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate,
                                                std::invoke_result_t<F>>> {
        using R = std::invoke_result_t<F>;
        using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
        auto state = std::make_shared<detail::TaskState<V>>();
        enqueue([state, fn = std::move(fn)]() mutable {
            std::optional<V> value;
            auto failure = detail::run_capturing_failure([&] {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    value.emplace();
                } else {
                    value.emplace(fn());
                }
            });
            {
                std::lock_guard lock(state->mutex);
                state->outcome = failure ? TaskOutcome<V>::abnormal(std::move(*failure))
                                         : TaskOutcome<V>::completed(std::move(*value));
            }
            state->done_cv.notify_all();
        });
        return Task<V>(std::move(state));
    }

    // Runs `fn` on the executor and waits for it (for use from a thread of another executor).
    template <typename F>
    auto run_and_wait(F fn) {
        return spawn(std::move(fn)).wait();
    }

    // Threads alive now, and the most that were alive at once (for tests and diagnostics).
    size_t thread_count() const;
    size_t peak_thread_count() const;

private:
    struct Shared;
    void enqueue(std::function<void()> job);
    static void thread_loop(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora
