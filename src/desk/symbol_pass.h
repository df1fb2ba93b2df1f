#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desk/account_book.h"
#include "desk/blocked_entries.h"
#include "desk/desk_settings.h"
#include "desk/entry_gates.h"
#include "desk/lock_order.h"
#include "desk/market_context.h"
#include "desk/market_feed.h"
#include "desk/fill_books.h"
#include "desk/settings_views.h"
#include "desk/symbol_pass_records.h"
#include "desk_core/entry_plan.h"
#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "foundation/time/clock.h"
#include "journal/blocked_ghost_tracker.h"
#include "journal/decision_journal.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"
#include "signals/books/book_decision.h"
#include "signals/books/shared_snapshots.h"
#include "signals/signal_records.h"

namespace kestrune {

// What the symbol pass reaches of the desk: the row table, the broker
// session's reads, the state store, the account figures over every row, the
// order road and the held row's exit side. Never called with a lock of the
// pass held; the desk takes its own locks inside each call.
class PassHost {
public:
    virtual ~PassHost() = default;

    virtual bool connected() = 0;
    virtual bool orders_armed() = 0;
    virtual bool scout_running() = 0;
    // The worker's liveness stamp, once per ticker of a pass.
    virtual void write_heartbeat() = 0;
    // Runs `step` holding the desk-operations lock, so no broker sync runs
    // across one ticker's pass.
    virtual void run_desk_operation(const std::function<void()>& step) = 0;

    // The row table. A copy comes out, and goes back through
    // write_back_row, which keeps what a Monitor edit changed meanwhile.
    virtual bool has_row(const std::string& symbol) = 0;
    virtual std::optional<SymbolState> copy_row(const std::string& symbol) = 0;
    // Sets the table row's last price and returns a copy of it.
    virtual std::optional<SymbolState> mark_row(const std::string& symbol, double price) = 0;
    virtual void write_back_row(SymbolState row) = 0;
    // Every row in the table's order, under the table's lock: `visit` calls
    // nothing of the desk.
    virtual void visit_rows(const std::function<void(const std::string& ticker, const SymbolState& row)>& visit) = 0;

    // The broker session's cached quote and bar reads.
    virtual Quote cached_quote(const std::string& symbol) = 0;
    virtual Result<std::vector<Bar>> intraday_bars(const std::string& symbol, const std::string& interval,
                                                   int count) = 0;
    virtual Result<std::vector<Bar>> daily_bars(const std::string& symbol) = 0;

    // The state store; a failed save is logged by the store.
    virtual void save_row(const SymbolState& row) = 0;
    virtual void save_rows(const std::vector<SymbolState>& rows) = 0;

    // Account figures over every row of the table.
    virtual std::int32_t open_stock_count(const std::string& symbol) = 0;
    virtual std::int32_t sector_position_count(const std::string& symbol) = 0;
    virtual double unused_equity() = 0;
    virtual double settled_cash() = 0;
    // Equity and buying power for sizing, less the waiting entries of every
    // row but `leave_out`.
    virtual void equity_and_buying_power(double& equity, double& buying_power, const std::string& leave_out) = 0;

    // The order road: the desk lock, the send, the cancel of a resting order
    // and its settlement, the overnight reprice.
    virtual std::string desk_lock_reason() = 0;
    virtual void send_order(SymbolState& row, const OrderRequest& request, double atr) = 0;
    virtual bool cancel_gtc_order(SymbolState& row, std::string& order_id) = 0;
    virtual bool settle_canceled_order(SymbolState& row, const std::string& order_id) = 0;
    virtual void reprice_overnight_entry(SymbolState& row, double new_limit, int phase) = 0;

    // The held row's exit side: the position rules every scored row gets
    // before its branch, and the held branch; the stops and exits of a row
    // that could not score, on the quote alone; the live protection upkeep
    // at the end of a pass; the fallback of a live exit that has not filled.
    virtual void position_rules(SymbolPassWork& work) = 0;
    virtual void exit_branch(SymbolPassWork& work) = 0;
    virtual void quote_exits(SymbolPassWork& work) = 0;
    virtual void live_gtc_upkeep(SymbolPassWork& work) = 0;
    virtual void exit_with_fallback(SymbolState& row, double tape) = 0;
};

// The per-symbol pass: for each ticker of a desk pass, the quote, the due
// test, the bars, the book decisions and the lead, the row refresh, then the
// flat branch (a working entry's upkeep, the entry gates, the plan, its
// sizing and its ticket) or the held branch (through the host), the blocked
// ghosts and the journal; each on a copy of the row written back once. It
// also runs the journal's follow-ups and the ghosts' sweep after each desk
// pass.
//
// Threads: the desk worker, or the caller of the desk's tick_once in caller
// mode, or a test; one at a time. `open_blocked_ghosts`, `ghost_state` and
// `blocked_ghosts` are safe from any thread (the tracker's own lock).
//
// Locks (desk/lock_order.h): `snapshot_mutex_` (leaf) guards the indicator
// snapshots; nothing is called while it is held. The other members are the
// worker's alone and take no lock. No lock of the pass is held across a host
// call, so the host may take any lock of the desk.
class SymbolPass {
public:
    SymbolPass(PassHost& host, MarketFeed& feed, MarketContext& context, AccountBook& account, FillBooks& books,
               DeskSettings& settings, DecisionJournal& journal, Clock& wall, const std::string& desk_folder);
    SymbolPass(const SymbolPass&) = delete;
    SymbolPass& operator=(const SymbolPass&) = delete;

    // Every ticker of the pass order, each under the desk-operations lock,
    // then the batched rows saved once. Nothing while the desk is not
    // connected.
    void run_all();
    // One ticker's pass on the current settings, then the batched rows.
    void run(const std::string& symbol);
    // The pass's context: the quote (fed to the feed and, on paper, to the
    // paper book), the row, the market clock and the books wanted. False
    // when the desk is not connected or the ticker has no row.
    bool prepare(SymbolPassWork& work);
    // From the book decisions to the write-back, on the work's bars.
    void score_and_finish(SymbolPassWork& work);
    // The flat branch: a working entry's upkeep, the overnight clean-up, the
    // entry gates and, past them, the plan, its sizing and its ticket.
    void flat_branch(SymbolPassWork& work);
    // The entry gates of a flat row and, past them, the plan and its ticket.
    void entry_gates(SymbolPassWork& work);
    // The blocked-entry record and the execution-layer ghost of a candidate
    // that sent nothing.
    void execution_ghosts(SymbolPassWork& work);
    // Steps the symbol's open blocked ghosts of each evaluated book with
    // that book's committee re-run as if holding.
    void step_blocked_ghosts(const SymbolPassWork& work);
    // The paper step before a held branch: the row's paper fills booked and
    // the paper book marked at the pass's price.
    void paper_fills(SymbolPassWork& work);
    // The held swing's earnings flatten inside the flatten window: true (and
    // a reason line) when it applies.
    bool earnings_flatten(SymbolPassWork& work, bool window_open);
    // Cancels the row's working entry and drops its plan; false (row
    // unchanged) when the cancel failed.
    bool pull_working_entry(SymbolState& row);
    // The journal's flush and the batched flat rows saved in one go.
    void flush_rows();
    // The journal's trade follow-ups and the blocked ghosts' sweep at the
    // rows' marks, once per desk pass.
    void follow_ups();
    // The order in which the next pass evaluates the symbols.
    std::vector<std::string> order();
    std::vector<BlockedGhost> open_blocked_ghosts() const { return ghosts_.state().open; }
    BlockedGhostTrackerState ghost_state() const { return ghosts_.state(); }
    BlockedGhostTracker& blocked_ghosts() { return ghosts_; }

private:
    void run_with(const std::string& symbol, const std::shared_ptr<const SettingsViews>& views);
    bool not_due(SymbolPassWork& work);
    // Bars (symbol_pass_bars.cpp).
    void intraday_bars(SymbolPassWork& work);
    void rest_fallback(SymbolPassWork& work, bool swing);
    void daily_bars(SymbolPassWork& work);
    // Books and lead (symbol_pass_books.cpp).
    PassDeskReadings desk_readings(const std::string& symbol) const;
    // The context of a symbol's book decisions with what its books share
    // set from `call` and `readings` (which it points into);
    // decide_book sets the book's own fields from its call and decides.
    BookDecisionContext symbol_context(const BookCall& call, const PassDeskReadings& readings);
    BookEvaluation decide_book(BookDecisionContext& context, const BookCall& call, BookMemory& memory);
    void evaluate_books(SymbolPassWork& work);
    bool pick_lead(SymbolPassWork& work);
    // The row after the books and the end of the pass (symbol_pass_finish.cpp).
    bool refresh_row(SymbolPassWork& work);
    // Ends the pass on a status line: the row's last price and reasons,
    // saved and written back.
    void status_row(SymbolPassWork& work, const std::string& reason);
    // A held row whose pass has too few bars to score still guards its lot.
    void held_without_score(SymbolPassWork& work);
    // Hands the pass's decision to the decision journal.
    void record_decision(const SymbolPassWork& work);
    void tail(SymbolPassWork& work);
    // Entry gates (symbol_pass_gates.cpp).
    EntryGateInput gate_input(const SymbolPassWork& work, const EntryCandidacy& candidacy);
    // The entries sent today per book, started over on a new day.
    void roll_entry_day(std::int64_t now_ms);
    // The flat branch's entry side (symbol_pass_ticket.cpp).
    void working_entry(SymbolPassWork& work);
    void overnight_cleanup(SymbolPassWork& work);
    bool drop_overnight_setup(SymbolState& row);
    void entry_plan(SymbolPassWork& work, bool short_signal);
    void fill_entry_fields(SymbolPassWork& work);
    EntrySizing size_entry_plan(SymbolPassWork& work, bool short_signal, double decision_px);
    // Zeroes the size when the entry would take the open book over one of
    // the desk's portfolio ceilings.
    void check_portfolio_heat(const SymbolPassWork& work, EntrySizing& size, const EntrySizingInput& in);
    void send_entry_ticket(SymbolPassWork& work, bool short_signal, bool tradable_now);
    // Blocked ghosts (symbol_pass_ghosts.cpp).
    void open_blocked_ghost(GhostOpening opening);
    void committee_ghosts(SymbolPassWork& work);

    // Members in declaration order; the guard of each is in its comment.
    PassHost& host_;            // constructor only
    MarketFeed& feed_;          // its own locks
    MarketContext& context_;    // its own lock
    AccountBook& account_;      // its own lock
    FillBooks& books_;          // its own locks
    DeskSettings& settings_;    // its own locks
    DecisionJournal& journal_;  // its own mutex
    Clock& wall_;               // constructor only
    BlockedGhostTracker ghosts_;  // its own mutex

    // Each book's memory across passes, by symbol and then book index, so
    // a symbol's books find theirs with one lookup. Worker only: only the
    // worker decides.
    std::unordered_map<std::string, std::array<BookMemory, kBookCount>> book_memories_;
    // Each ticker's indicator snapshots, taken out for the book decisions of
    // its pass and put back after them.
    RankedMutex<LockLevel::leaf> snapshot_mutex_;
    std::unordered_map<std::string, SharedSnapshots> series_snapshots_;  // snapshot_mutex_
    std::int32_t entries_day_ = 0;                                        // worker only
    std::unordered_map<std::string, std::int32_t> entries_per_book_;      // worker only
    // The flat rows of the pass (and every not-due row) awaiting their save
    // in one transaction at the end of the pass. Worker only.
    std::vector<SymbolState> batched_rows_;
};

}  // namespace kestrune
