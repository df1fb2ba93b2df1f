/*
 * Stands in for the desk and its records when fill bookings are tested. The host half lends out
 * rows under a re-entrant desk lock and can tell whether the calling thread holds it; settings sit
 * under a second mutex, and flags and counters are atomics. The records half turns each write into
 * one line of text in a shared list, so a test can check both what was written and in which order.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desk/fill_books.h"
#include "foundation/settings/desk_config.h"

namespace kestrune::testing {

// The desk as the fill books see it: a re-entrant desk lock, a settings
// record, a table of rows and counters of what the books asked. Safe from
// any thread.
class FakeFillHost final : public FillHost {
public:
    FakeFillHost() {
        desk_ = make_default_settings();
        for (SettingsRecord& book : books_) book = make_default_settings();
    }

    // Reads the owner without taking the lock, so asking never blocks. While nobody holds the desk
    // the owner is the default thread id, which no running thread has, so the answer is false.
    bool desk_locked_by_this_thread() override { return owner_.load() == std::this_thread::get_id(); }
    void with_desk_locked(const std::function<void()>& step) override {
        // Released by the destructor, so the desk is also let go when the step throws.
        const DeskHold hold(*this);
        step();
    }
    std::shared_ptr<const SettingsViews> settings_views() override {
        const std::scoped_lock lock(mutex_);
        return make_settings_views(desk_, books_, 1);
    }
    CooldownSettings reentry_cooldown() override {
        const std::scoped_lock lock(mutex_);
        return {desk_.symbol_reentry_cooldown_min, desk_.symbol_one_shot_after_stop};
    }
    // Answers from the book's own record, which stays at the defaults: set_cash_account changes
    // the desk's record only. The two labels are the same for every book.
    FillBookSnapshot fill_book(BookKind book) override {
        const std::scoped_lock lock(mutex_);
        return {books_[book_index(book)], "BULL_QUIET", "TREND"};
    }
    bool live_trading() override { return live_.load(); }
    void refresh_balances(const std::string& /*note*/) override { ++balance_refreshes_; }
    void note_entry_time(std::int64_t /*now_ms*/) override { ++entry_times_; }
    bool with_row_locked(const std::string& ticker, const std::function<void(SymbolState&)>& change) override {
        const DeskHold hold(*this);
        const auto row = rows_.find(ticker);
        // An unknown ticker gives false without running `change`, and no row is created for it.
        if (row == rows_.end()) return false;
        change(row->second);
        return true;
    }

    // Holds the desk's lock for its life, as a decision of the desk does.
    class DeskHold {
    public:
        explicit DeskHold(FakeFillHost& host) : host_(host) {
            host_.desk_mutex_.lock();
            // Only the outermost hold names the owner. with_row_locked inside with_desk_locked
            // takes the depth from 1 to 2 and back to 1, and the thread stays the owner until the
            // outer hold ends.
            if (host_.depth_++ == 0) host_.owner_.store(std::this_thread::get_id());
        }
        ~DeskHold() {
            // The owner is cleared before the unlock; the other way round, this store could wipe
            // out the id the next holder had just written.
            if (--host_.depth_ == 0) host_.owner_.store(std::thread::id());
            host_.desk_mutex_.unlock();
        }
        DeskHold(const DeskHold&) = delete;
        DeskHold& operator=(const DeskHold&) = delete;

    private:
        FakeFillHost& host_;
    };

    void set_cash_account(bool on) {
        const std::scoped_lock lock(mutex_);
        desk_.cash_account = on;
    }
    void set_live(bool on) { live_.store(on); }
    // The row table; only while no booking runs.
    std::map<std::string, SymbolState>& rows() { return rows_; }
    int balance_refreshes() const { return balance_refreshes_.load(); }
    int entry_times() const { return entry_times_.load(); }

private:
    std::recursive_mutex desk_mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // the holder's
    // Guards desk_ and books_ only; the rows belong to desk_mutex_.
    std::mutex mutex_;
    SettingsRecord desk_;
    std::array<SettingsRecord, kBookCount> books_;
    std::atomic<bool> live_{false};
    std::map<std::string, SymbolState> rows_;  // desk_mutex_
    std::atomic<int> balance_refreshes_{0};
    std::atomic<int> entry_times_{0};
};

// The journal, store and equity-peak file as a list of what was written, in
// order. Safe from any thread.
class FakeDeskRecords final : public DeskRecords {
public:
    // Writes no line: the trade shows in the list only once log_prepared_trade gets this record.
    nlohmann::json prepare_trade(const TradeEvent& trade) override {
        return nlohmann::json{{"symbol", trade.symbol}, {"event", trade.event}};
    }
    Status log_prepared_trade(const nlohmann::json& trade) override {
        // A null record succeeds and leaves no trace. Any other record gives the same text as
        // log_trade, so the list does not tell the two roads apart.
        if (trade.is_null()) return Status::success();
        note("trade " + trade.value("symbol", std::string()) + " " + trade.value("event", std::string()));
        return Status::success();
    }
    Status log_trade(const TradeEvent& trade) override {
        note("trade " + trade.symbol + " " + trade.event);
        return Status::success();
    }
    Result<bool> complete_trade(const nlohmann::json& trade) override {
        note("completed " + trade.value("symbol", std::string()));
        return Result<bool>::success(true);
    }
    Result<std::set<std::string>> journaled_fills(std::int64_t /*at*/) override {
        return Result<std::set<std::string>>::success({});
    }
    Status save_rows(const std::vector<SymbolState>& rows) override {
        for (const SymbolState& row : rows) note("row " + row.symbol + " " + std::to_string(row.qty));
        return Status::success();
    }
    Status save_equity_peak(double peak) override {
        // The cast drops the cents: a peak of 100250.75 is listed as "peak 100250".
        note("peak " + std::to_string(static_cast<long long>(peak)));
        return Status::success();
    }
    // Only listed, not enforced: save_rows still writes its lines for a ticker that is on hold.
    void hold_row_saves(const std::string& ticker, bool held) override {
        note(std::string(held ? "hold " : "release ") + ticker);
    }

    std::vector<std::string> written() const {
        const std::scoped_lock lock(mutex_);
        return written_;
    }

private:
    void note(std::string line) {
        const std::scoped_lock lock(mutex_);
        written_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> written_;
};

}  // namespace kestrune::testing
