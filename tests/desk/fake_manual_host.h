/*
 * Plays the desk for the manual orders, with no worker thread and no broker behind it. Desk
 * operations, the row table and the quotes with the saved rows each have a mutex of their own, so
 * an operation can lock the rows, and a step on the rows can read a quote or save a row. None of
 * the three is re-entrant, so a step must not ask again for the lock it runs under.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desk/manual_desk.h"

namespace kestrune::testing {

// The desk as the manual orders see it: its flags, a desk-operations lock
// whose runs are counted, the row table under a desk lock of its own, the
// cached quotes and the rows it was asked to save. Safe from any thread.
class FakeManualHost final : public ManualHost {
public:
    bool connected() override { return connected_.load(); }
    bool orders_armed() override { return armed_.load(); }
    bool running() override { return running_.load(); }
    void wake_worker() override { ++wakes_; }
    void run_desk_operation(const std::function<void()>& step) override {
        const std::scoped_lock operation(operations_mutex_);
        // Counted before the step runs, so operations() already includes the run in progress, and
        // a step that throws still counts.
        ++operations_;
        step();
    }
    // The step gets the table itself, not a copy, and must not keep the reference once it returns.
    // put_row, remove_row and row() come through here as well, so none of them may be called from
    // inside a step.
    void with_rows_locked(const std::function<void(ManualRows&)>& step) override {
        const std::scoped_lock lock(desk_mutex_);
        step(rows_);
    }
    Quote cached_quote(const std::string& ticker) override {
        const std::scoped_lock lock(mutex_);
        const auto found = quotes_.find(ticker);
        // An unknown ticker gets a default Quote, not an error.
        return found == quotes_.end() ? Quote{} : found->second;
    }
    void save_row(const SymbolState& row) override {
        const std::scoped_lock lock(mutex_);
        // Appends without touching rows_: a row saved twice is listed twice, and a save alone does
        // not change what row() returns.
        saved_.push_back(row);
    }

    // Set-up.
    void set_connected(bool on) { connected_.store(on); }
    void set_armed(bool on) { armed_.store(on); }
    void set_running(bool on) { running_.store(on); }
    void put_row(const SymbolState& row) {
        with_rows_locked([&](ManualRows& rows) { rows[row.symbol] = row; });
    }
    void remove_row(const std::string& ticker) {
        with_rows_locked([&](ManualRows& rows) { rows.erase(ticker); });
    }
    void put_quote(const std::string& ticker, double bid, double ask, double last) {
        // Built from a fresh Quote, so a second put for the same ticker replaces the whole quote
        // and keeps nothing of the first.
        Quote quote;
        quote.symbol = ticker;
        quote.bid = bid;
        quote.ask = ask;
        quote.last = last;
        const std::scoped_lock lock(mutex_);
        quotes_[ticker] = quote;
    }

    // What the manual orders did.
    std::optional<SymbolState> row(const std::string& ticker) {
        // Stays empty when the ticker has no row; otherwise it is a copy that later changes to the
        // table do not reach.
        std::optional<SymbolState> copy;
        with_rows_locked([&](ManualRows& rows) {
            if (const auto found = rows.find(ticker); found != rows.end()) copy = found->second;
        });
        return copy;
    }
    int wakes() const { return wakes_.load(); }
    int operations() const { return operations_.load(); }
    std::vector<SymbolState> saved() const {
        const std::scoped_lock lock(mutex_);
        return saved_;
    }

private:
    // The three flags start true, so a test switches off only what it wants missing.
    std::atomic<bool> connected_{true};
    std::atomic<bool> armed_{true};
    std::atomic<bool> running_{true};
    std::atomic<int> wakes_{0};
    std::atomic<int> operations_{0};
    std::mutex operations_mutex_;
    std::mutex desk_mutex_;
    ManualRows rows_;  // desk_mutex_
    mutable std::mutex mutex_;
    std::map<std::string, Quote> quotes_;  // mutex_
    std::vector<SymbolState> saved_;       // mutex_
};

}  // namespace kestrune::testing
