#include "engine/scan/progress_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace velmora::engine {
namespace {

using namespace std::chrono_literals;

TEST(ProgressChannel, DeliversInOrderThenReportsClosedWhenSendersAreGoneAndQueueIsEmpty) {
    auto [tx, rx] = make_channel<int>();
    {
        Sender<int> second = tx;
        EXPECT_TRUE(tx.send(1));
        EXPECT_TRUE(second.send(2));
    }
    EXPECT_TRUE(tx.send(3));
    tx.release();
    for (int expected : {1, 2, 3}) {
        auto r = rx.recv_timeout(0ms);
        ASSERT_EQ(r.status, RecvStatus::Message);
        EXPECT_EQ(*r.message, expected);
    }
    EXPECT_EQ(rx.recv_timeout(0ms).status, RecvStatus::Closed);
    EXPECT_EQ(rx.recv_timeout(std::chrono::hours::max()).status, RecvStatus::Closed);
}

TEST(ProgressChannel, TimesOutWhileASenderLivesAndTheQueueIsEmpty) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.recv_timeout(1ms).status, RecvStatus::Timeout);
    Sender<int> moved = std::move(tx);
    EXPECT_EQ(rx.recv_timeout(0ms).status, RecvStatus::Timeout);
    moved.release();
    EXPECT_EQ(rx.recv_timeout(0ms).status, RecvStatus::Closed);
}

TEST(ProgressChannel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    rx.close();
    EXPECT_FALSE(tx.send(2));
    Sender<int> copy = tx;
    EXPECT_FALSE(copy.send(3));
}

TEST(ProgressChannel, UnlimitedWaitWakesOnLastSenderRelease) {
    auto [tx, rx] = make_channel<int>();
    std::thread releaser([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(5ms);
        tx.release();
    });
    EXPECT_EQ(rx.recv_timeout(std::chrono::hours::max()).status, RecvStatus::Closed);
    releaser.join();
}

// Many senders on their own threads; the receiver sees every message, each sender's in order.
TEST(ProgressChannel, ManySendersConcurrently) {
    constexpr int kSenders = 8, kPerSender = 2000;
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([s, tx]() {
            for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(tx.send({s, i}));
        });
    }
    tx.release();
    std::map<int, int> next;
    int received = 0;
    for (;;) {
        auto r = rx.recv_timeout(1s);
        if (r.status == RecvStatus::Closed) break;
        if (r.status == RecvStatus::Timeout) continue;
        auto [s, i] = *r.message;
        EXPECT_EQ(next[s], i);
        next[s] = i + 1;
        ++received;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(received, kSenders * kPerSender);
}

// Senders racing a receiver that goes away: every send either lands before the close or fails.
TEST(ProgressChannel, ReceiverGoingAwayWhileSendersRun) {
    auto [tx, rx] = make_channel<int>();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < 4; ++s) {
        threads.emplace_back([&failures, tx]() {
            for (int i = 0; i < 5000; ++i)
                if (!tx.send(i)) {
                    failures.fetch_add(1);
                    return;  // a scanner stops on the first failed send
                }
        });
    }
    tx.release();
    for (int i = 0; i < 100; ++i) (void)rx.recv_timeout(1ms);
    rx.close();
    for (auto& t : threads) t.join();
    EXPECT_LE(failures.load(), 4);
}

}  // namespace
}  // namespace velmora::engine
