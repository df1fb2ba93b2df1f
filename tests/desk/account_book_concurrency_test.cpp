#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/account_book_fixture.h"

namespace kestrune {
namespace {

using testing::AccountBookParts;
using testing::FakeAccountHost;

constexpr int kWriters = 4;
constexpr int kStoresEach = 500;

// Live reads stored from several threads (the sync and refreshes) while
// views, the sizing and the session checks read: every new peak is queued
// under the desk's lock in the order it was reached, so the file can never
// end on a lower peak than the book holds.
TEST(AccountBookConcurrency, PeakWritesQueueInTheOrderThePeaksRose) {
    AccountBookParts parts;
    FakeAccountHost& host = parts.host;
    AccountBook& book = parts.book;
    host.set_live(true);
    AccountBalances reply;
    reply.equity = 1;
    reply.buying_power = 1;
    host.reply_live(Result<AccountBalances>::success(reply));

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    {
        std::vector<std::jthread> threads;
        for (int writer = 0; writer < kWriters; ++writer) {
            threads.emplace_back([&, writer] {
                for (int i = 0; i < kStoresEach; ++i) {
                    AccountBalances balances;
                    balances.equity = 1'000 + i * kWriters + writer;
                    balances.buying_power = balances.equity;
                    host.under_desk_lock([&] { book.store_live(balances); });
                }
            });
        }
        threads.emplace_back([&] {
            while (!stop.load()) static_cast<void>(book.refresh("concurrency"));
        });
        for (int reader = 0; reader < 2; ++reader) {
            threads.emplace_back([&] {
                while (!stop.load()) {
                    static_cast<void>(book.snapshot());
                    static_cast<void>(book.sizing_money(true, false, 10));
                    static_cast<void>(book.unused_equity(10, true));
                    static_cast<void>(book.daily_loss_limit_hit(2));
                    static_cast<void>(book.equity_peak());
                    ++reads;
                }
            });
        }
        for (int writer = 0; writer < kWriters; ++writer) threads[writer].join();
        stop.store(true);
    }

    const double top = 1'000 + (kStoresEach - 1) * kWriters + (kWriters - 1);
    EXPECT_DOUBLE_EQ(book.equity_peak(), top);
    const std::vector<FakeAccountHost::QueuedPeak> peaks = host.peaks();
    ASSERT_FALSE(peaks.empty());
    for (std::size_t i = 1; i < peaks.size(); ++i) {
        ASSERT_GT(peaks[i].peak, peaks[i - 1].peak) << "peak write " << i << " queued after a higher one";
    }
    EXPECT_DOUBLE_EQ(peaks.back().peak, top);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace kestrune
