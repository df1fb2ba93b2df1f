#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "desk/account_book.h"

namespace kestrune::testing {

// The desk as the account book sees it: a route switch, a live balances
// reply, a desk lock of its own, and a record of the peak writes queued (with
// whether each was queued under that lock). Safe from any thread.
class FakeAccountHost final : public AccountHost {
public:
    struct QueuedPeak {
        double peak = 0;
        bool under_desk_lock = false;
    };

    bool live_trading() override { return live_.load(); }
    Result<AccountBalances> read_live_balances() override {
        const std::scoped_lock lock(reply_mutex_);
        ++live_reads_;
        if (rising_from_ > 0) {
            AccountBalances balances;
            balances.equity = balances.buying_power = rising_from_ + live_reads_;
            return Result<AccountBalances>::success(balances);
        }
        return live_reply_;
    }
    void under_desk_lock(const std::function<void()>& step) override {
        const std::scoped_lock lock(desk_mutex_);
        ++desk_lock_depth_;
        step();
        --desk_lock_depth_;
    }
    void queue_write(DeskWrite write) override {
        // Lets another thread run between the book's store and its queueing,
        // so a store that is not under the desk's lock shows.
        std::this_thread::yield();
        const std::scoped_lock lock(desk_mutex_);
        if (const auto* peak = std::get_if<EquityPeakWrite>(&write)) {
            peaks_.push_back({peak->peak, desk_lock_depth_ > 0});
        }
    }
    void flush_writes() override { ++flushes_; }

    void set_live(bool live) { live_.store(live); }
    void reply_live(Result<AccountBalances> reply) {
        const std::scoped_lock lock(reply_mutex_);
        live_reply_ = std::move(reply);
    }
    // Each live read answers one dollar more than the read before, starting
    // above `from`.
    void reply_rising_live(double from) {
        const std::scoped_lock lock(reply_mutex_);
        rising_from_ = from;
    }
    std::vector<QueuedPeak> peaks() const {
        const std::scoped_lock lock(desk_mutex_);
        return peaks_;
    }
    int flushes() const { return flushes_.load(); }
    int live_reads() const {
        const std::scoped_lock lock(reply_mutex_);
        return live_reads_;
    }

private:
    std::atomic<bool> live_{false};
    mutable std::mutex reply_mutex_;
    Result<AccountBalances> live_reply_ = Result<AccountBalances>::failure("no live reply set");
    int live_reads_ = 0;                       // reply_mutex_
    double rising_from_ = 0;                   // reply_mutex_
    mutable std::recursive_mutex desk_mutex_;
    int desk_lock_depth_ = 0;                  // desk_mutex_
    std::vector<QueuedPeak> peaks_;            // desk_mutex_
    std::atomic<int> flushes_{0};
};

}  // namespace kestrune::testing
