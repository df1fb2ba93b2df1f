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

constexpr int kRefreshers = 4;
constexpr int kRefreshesEach = 300;
constexpr double kFirstEquity = 10'000;

// Live refreshes on several threads, each reading a higher equity than the
// read before it, while the sync stores its own reads and views, sizing and
// the session checks read: every new peak is queued in the order it was
// reached, so the file can never end on a lower peak than the book holds.
TEST(AccountBookConcurrency, PeakWritesQueueInTheOrderThePeaksRose) {
    AccountBookParts parts;
    FakeAccountHost& host = parts.host;
    AccountBook& book = parts.book;
    host.set_live(true);
    host.reply_rising_live(kFirstEquity);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    {
        std::vector<std::jthread> refreshers;
        std::vector<std::jthread> others;
        for (int i = 0; i < kRefreshers; ++i) {
            refreshers.emplace_back([&] {
                for (int n = 0; n < kRefreshesEach; ++n) static_cast<void>(book.refresh("concurrency"));
            });
        }
        others.emplace_back([&] {
            // The sync's store of a read older than the refreshes' ones.
            AccountBalances stale;
            stale.equity = stale.buying_power = kFirstEquity;
            while (!stop.load()) host.under_desk_lock([&] { book.store_live(stale); });
        });
        for (int reader = 0; reader < 2; ++reader) {
            others.emplace_back([&] {
                while (!stop.load()) {
                    static_cast<void>(book.snapshot());
                    static_cast<void>(book.sizing_money(true, false, 10));
                    static_cast<void>(book.unused_equity(10, true));
                    static_cast<void>(book.daily_loss_limit_hit(2));
                    static_cast<void>(book.current_equity());
                    ++reads;
                }
            });
        }
        for (std::jthread& refresher : refreshers) refresher.join();
        stop.store(true);
    }

    const double top = kFirstEquity + kRefreshers * kRefreshesEach;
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
