/*
 * Feeds the symbol pass from tables and keeps what it asked for in logs that a test reads
 * afterwards. The pass takes a copy of a row, works on it and hands it back; that write-back, not
 * the save calls, is what changes the table. Orders and exit steps are only noted, and the account
 * figures stay the same whatever was sent. Nothing here is locked.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desk/symbol_pass.h"

namespace kestrune::testing {

// The desk as the symbol pass sees it: a table of rows, a quote per ticker,
// no intraday bars, daily bars from a table (a bar read that finds none fails
// with the code the test sets), fixed account figures, and logs
// of the saves, sends and exit steps the pass asked for. The pass calls it
// on one thread.
class FakePassHost final : public PassHost {
public:
    bool connected() override { return connected_; }
    bool orders_armed() override { return armed_; }
    bool scout_running() override { return false; }
    void write_heartbeat() override { ++heartbeats_; }
    // Runs the step straight away with no lock, so an operation started inside another one does
    // not block here.
    void run_desk_operation(const std::function<void()>& step) override { step(); }

    bool has_row(const std::string& symbol) override { return rows_.contains(symbol); }
    std::optional<SymbolState> copy_row(const std::string& symbol) override {
        const auto found = rows_.find(symbol);
        if (found == rows_.end()) return std::nullopt;
        return found->second;
    }
    std::optional<SymbolState> mark_row(const std::string& symbol, double price) override {
        const auto found = rows_.find(symbol);
        if (found == rows_.end()) return std::nullopt;
        // The price goes into the stored row first, so the copy returned and the table agree on
        // it.
        found->second.last_price = price;
        return found->second;
    }
    void write_back_row(SymbolState row) override {
        // Counted before the lookup: a row whose ticker is not in the table raises write_backs()
        // but is dropped, not added. A row that is found is replaced whole, last_price included.
        ++write_backs_;
        const auto found = rows_.find(row.symbol);
        if (found != rows_.end()) found->second = std::move(row);
    }
    void visit_rows(const std::function<void(const std::string&, const SymbolState&)>& visit) override {
        // Visits in ascending ticker order, because the table is a sorted map, so results do not
        // depend on the order of the put_row calls.
        for (const auto& [ticker, row] : rows_) visit(ticker, row);
    }

    Quote cached_quote(const std::string& symbol) override {
        const auto found = quotes_.find(symbol);
        return found == quotes_.end() ? Quote{} : found->second;
    }
    Result<std::vector<Bar>> intraday_bars(const std::string& symbol, const std::string&, int) override {
        // Fails for every symbol, and set_bar_failure changes only the error code. Code that needs
        // intraday bars to succeed cannot be exercised through this fake.
        return Result<std::vector<Bar>>::failure("no bars for " + symbol, bar_failure_);
    }
    Result<std::vector<Bar>> daily_bars(const std::string& symbol) override {
        const auto found = daily_.find(symbol);
        // Only a ticker with no entry fails; one put with an empty list succeeds with no bars.
        if (found == daily_.end()) return Result<std::vector<Bar>>::failure("no bars for " + symbol, bar_failure_);
        return Result<std::vector<Bar>>::success(found->second);
    }

    void save_row(const SymbolState& row) override { saved_rows_.push_back(row); }
    // Each call adds one batch and nothing to saved_rows(): saving three rows together makes one
    // batch of three.
    void save_rows(const std::vector<SymbolState>& rows) override { batches_.push_back(rows); }

    std::int32_t open_stock_count(const std::string&) override { return 0; }
    std::int32_t sector_position_count(const std::string&) override { return 0; }
    double unused_equity() override { return 100'000; }
    double settled_cash() override { return 100'000; }
    void equity_and_buying_power(double& equity, double& buying_power, const std::string&) override {
        // Both figures come back through the references, equal and fixed; the orders in sent() do
        // not reduce them.
        equity = 100'000;
        buying_power = 100'000;
    }

    std::string desk_lock_reason() override { return {}; }
    // A send leaves the order working at the broker, as the desk's road
    // writes it on the row.
    void send_order(SymbolState& row, const OrderRequest& request, double) override {
        // Logged first, because the id below uses the log's size: the first order becomes "sent-1"
        // and the third "sent-3".
        sent_.push_back(request);
        // These fields are set on the row passed in. If that is the pass's copy, rows() shows the
        // working order only after write_back_row.
        row.working = true;
        row.pending_order_id = "sent-" + std::to_string(sent_.size());
        row.pending_side = request.side;
        row.pending_qty = request.quantity;
        row.pending_limit_price = request.limit_price;
        row.pending_status = "open";
    }
    bool cancel_gtc_order(SymbolState&, std::string& order_id) override {
        // Answers true with the id emptied and leaves the row alone, so pending fields set by
        // send_order are still there afterwards.
        order_id.clear();
        return true;
    }
    bool settle_canceled_order(SymbolState&, const std::string&) override { return true; }
    void reprice_overnight_entry(SymbolState&, double, int) override {}

    // This and the four below leave the row and the work untouched and only add their name to one
    // shared list, so steps() gives the order in which the pass reached them.
    void position_rules(SymbolPassWork&) override { steps_.emplace_back("position_rules"); }
    void exit_branch(SymbolPassWork&) override { steps_.emplace_back("exit_branch"); }
    void quote_exits(SymbolPassWork&) override { steps_.emplace_back("quote_exits"); }
    void live_gtc_upkeep(SymbolPassWork&) override { steps_.emplace_back("live_gtc_upkeep"); }
    void exit_with_fallback(SymbolState&, double) override { steps_.emplace_back("exit_with_fallback"); }

    void put_row(SymbolState row) {
        // The key is copied out before the row is moved from, so it cannot be read from an emptied
        // row. A second put for the same symbol replaces the first.
        std::string key = row.symbol;
        rows_.insert_or_assign(std::move(key), std::move(row));
    }
    void put_quote(Quote quote) {
        std::string key = quote.symbol;
        quotes_.insert_or_assign(std::move(key), std::move(quote));
    }
    void put_daily_bars(const std::string& symbol, std::vector<Bar> bars) { daily_[symbol] = std::move(bars); }
    void set_connected(bool on) { connected_ = on; }
    void set_bar_failure(ErrorCode code) { bar_failure_ = code; }
    void set_armed(bool on) { armed_ = on; }
    // This and the log getters below return references to the live containers, so what they show
    // grows as the pass goes on; copy one to compare before and after.
    const std::map<std::string, SymbolState>& rows() const { return rows_; }
    const std::vector<SymbolState>& saved_rows() const { return saved_rows_; }
    const std::vector<std::vector<SymbolState>>& batches() const { return batches_; }
    const std::vector<OrderRequest>& sent() const { return sent_; }
    const std::vector<std::string>& steps() const { return steps_; }
    int write_backs() const { return write_backs_; }

private:
    bool connected_ = true;
    // Starts false, unlike connected_, so a test that needs armed orders must call set_armed(true)
    // first. send_order itself does not look at it.
    bool armed_ = false;
    ErrorCode bar_failure_ = ErrorCode::failed;
    int heartbeats_ = 0;
    int write_backs_ = 0;
    std::map<std::string, SymbolState> rows_;
    std::map<std::string, Quote> quotes_;
    std::map<std::string, std::vector<Bar>> daily_;
    std::vector<SymbolState> saved_rows_;
    std::vector<std::vector<SymbolState>> batches_;
    std::vector<OrderRequest> sent_;
    std::vector<std::string> steps_;
};

}  // namespace kestrune::testing
