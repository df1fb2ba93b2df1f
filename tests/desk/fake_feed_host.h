#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desk/market_feed.h"

namespace kestrune::testing {

// The desk as the feed sees it: answers from a table of rows, counts the
// wakes, and serves 1-minute history from a table of bars. Safe from any
// thread.
class FakeFeedHost final : public FeedHost {
public:
    struct Mark {
        std::string ticker;
        double price = 0;
    };

    RowQuoteMark mark_row(const std::string& ticker, double price) override {
        const std::scoped_lock lock(mutex_);
        marks_.push_back({ticker, price});
        RowQuoteMark answer;
        answer.record_ticks = record_ticks_;
        answer.may_wake = waking_rows_.contains(ticker);
        return answer;
    }
    void wake_worker() override { ++wakes_; }
    Result<std::vector<Bar>> minute_history(const std::string& ticker) override {
        const std::scoped_lock lock(mutex_);
        history_asked_.push_back(ticker);
        const auto it = history_.find(ticker);
        if (it == history_.end()) return Result<std::vector<Bar>>::failure("no history for " + ticker);
        return Result<std::vector<Bar>>::success(it->second);
    }

    // A row that is not quiet: its quotes may wake the worker.
    void add_waking_row(const std::string& ticker) {
        const std::scoped_lock lock(mutex_);
        waking_rows_.emplace(ticker, true);
    }
    void set_record_ticks(bool on) {
        const std::scoped_lock lock(mutex_);
        record_ticks_ = on;
    }
    void set_history(const std::string& ticker, std::vector<Bar> bars) {
        const std::scoped_lock lock(mutex_);
        history_[ticker] = std::move(bars);
    }
    int wakes() const { return wakes_.load(); }
    std::vector<Mark> marks() const {
        const std::scoped_lock lock(mutex_);
        return marks_;
    }
    std::vector<std::string> history_asked() const {
        const std::scoped_lock lock(mutex_);
        return history_asked_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, bool> waking_rows_;
    bool record_ticks_ = false;
    std::map<std::string, std::vector<Bar>> history_;
    std::vector<Mark> marks_;
    std::vector<std::string> history_asked_;
    std::atomic<int> wakes_{0};
};

}  // namespace kestrune::testing
