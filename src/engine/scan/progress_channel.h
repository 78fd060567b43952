// An unbounded multi-producer, single-consumer channel.
//
// Any number of `Sender`s (copies share the channel) and one `Receiver`. A send fails once the
// receiver is gone; a receive reports "closed" only when every sender is gone and the queue is
// empty. Messages of one sender arrive in the order they were sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::engine {

namespace channel_detail {
template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace channel_detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the message. False (and the message dropped) when the receiver is gone or this
    // sender was released.
    bool send(T message) const {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(message));
        }
        shared_->ready.notify_one();
        return true;
    }

    // Lets go of the channel now instead of at destruction.
    void release() {
        if (!shared_) return;
        bool last = false;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) shared_->ready.notify_all();
        shared_.reset();
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
        attach();
    }
    void attach() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

enum class RecvStatus { Message, Timeout, Closed };

template <typename T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    struct Received {
        RecvStatus status;
        std::optional<T> message;
    };

    // Waits at most `timeout` for the next message.
    template <typename Rep, typename Period>
    Received recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        if (!shared_) return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(shared_->mutex);
        auto has_outcome = [&] { return !shared_->queue.empty() || shared_->senders == 0; };
        // A deadline that cannot be represented means: wait without limit.
        using SteadyDuration = std::chrono::steady_clock::duration;
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::duration<double> wanted = timeout;
        const std::chrono::duration<double> room = std::chrono::steady_clock::time_point::max() - now;
        if (wanted < room) {
            const auto deadline =
                now + std::chrono::duration_cast<SteadyDuration>(
                          timeout < decltype(timeout)::zero() ? decltype(timeout)::zero() : timeout);
            if (!shared_->ready.wait_until(lock, deadline, has_outcome))
                return {RecvStatus::Timeout, std::nullopt};
        } else {
            shared_->ready.wait(lock, has_outcome);
        }
        if (!shared_->queue.empty()) {
            T message = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            return {RecvStatus::Message, std::move(message)};
        }
        return {RecvStatus::Closed, std::nullopt};
    }

    // Drops the receiving side: later sends fail and queued messages are discarded.
    void close() {
        if (!shared_) return;
        std::deque<T> discarded;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            discarded.swap(shared_->queue);
        }
        shared_.reset();
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace velmora::engine
