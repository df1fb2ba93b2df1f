#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desk/account_book.h"
#include "desk/broker_sync.h"
#include "desk/desk_settings.h"
#include "desk/fill_books.h"
#include "desk/market_context.h"
#include "desk/order_router.h"
#include "desk_core/symbol_state.h"
#include "foundation/time/clock.h"
#include "journal/decision_journal.h"
#include "market/market_records.h"
#include "orders/manual_order_queue.h"
#include "orders/manual_order_records.h"

namespace kestrune {

// The desk's row table, keyed by the desk's form of the ticker.
using ManualRows = std::unordered_map<std::string, SymbolState>;

// What the manual orders need from the desk: its flags, its worker, the
// desk-operations lock, the row table under the desk's lock, the broker
// session's cached quote and the state store. Never called with a lock of
// the manual orders held, so the host may take any lock of the desk.
class ManualHost {
public:
    virtual ~ManualHost() = default;

    virtual bool connected() = 0;
    virtual bool orders_armed() = 0;
    // The desk loop runs (its own worker, or a caller driving its passes).
    virtual bool running() = 0;
    virtual void wake_worker() = 0;
    // Runs `step` holding the desk-operations lock, so no broker sync moves
    // a row under it.
    virtual void run_desk_operation(const std::function<void()>& step) = 0;
    // Runs `step` under the desk's lock with the whole table. `step` calls
    // nothing of the host; it may read the components that rank after the
    // desk's lock (settings, account, context).
    virtual void with_rows_locked(const std::function<void(ManualRows&)>& step) = 0;
    // The broker session's cached quote of the ticker.
    virtual Quote cached_quote(const std::string& ticker) = 0;
    // The row into the state store; a failed save is logged by the store.
    virtual void save_row(const SymbolState& row) = 0;
};

// The manual orders of the Monitor tab: checked against the ticker's row and
// queued on the interface thread, carried out by the desk worker once per
// pass on a copy of the row, which is written back; their results (newest
// 50) kept for the interface, logged and journaled.
//
// Threads: `validate`, `enqueue` and `results` from any thread (the
// interface's); `drain` from the desk worker once per pass (or the caller
// driving the passes), with no lock of the desk held.
//
// Locks (desk/lock_order.h): the only lock of its own is the queue's
// (`queue_`, a leaf), held inside the queue's calls alone, so nothing is
// called while it is held. Each request runs under the desk-operations lock
// taken through the host; the desk's lock is taken through the host only to
// copy a row in or out and to read the desk's figures with it, never around
// a send or a broker call.
class ManualDesk {
public:
    // `folder` is the desk's data folder, installed on the calling thread for
    // the queueing and each run, for their log lines and journal records.
    ManualDesk(ManualHost& host, OrderRouter& router, BrokerSync& sync, FillBooks& books, AccountBook& account,
               DeskSettings& settings, MarketContext& context, DecisionJournal& journal, Clock& wall,
               std::string folder);
    ManualDesk(const ManualDesk&) = delete;
    ManualDesk& operator=(const ManualDesk&) = delete;

    // The checks against the ticker's row as it stands; the request's id is
    // not read.
    ManualOrderCheck validate(const ManualOrderRequest& request);
    // "" when queued (the id in `id`), else why not. A queued request is
    // listed as "queued" and wakes the worker.
    std::string enqueue(const ManualOrderRequest& request, std::int64_t& id);
    // Every waiting request, in arrival order, each checked again and run.
    void drain();
    // Oldest first.
    std::vector<ManualOrderResult> results() const { return queue_.results(); }

private:
    // What one run carries from kind to kind (manual_desk_runs.cpp).
    struct Run;

    // The desk as the checks see it for the ticker now (manual_desk_checks.cpp).
    ManualOrderContext context_for(const std::string& ticker);
    // A copy of the ticker's row with its stale manual flags dropped; none
    // when the ticker has no row.
    std::optional<SymbolState> checked_row(const std::string& ticker);

    // One request on the worker: checked again, run on a copy of the row,
    // written back, and its result recorded.
    void execute(const ManualOrderRequest& request);
    void run_buy(Run& run);
    void run_sell(Run& run);
    void run_stop(Run& run);
    void run_cancel(Run& run);
    void run_hand_over(Run& run);

    // Results (manual_desk_results.cpp).
    ManualOrderResult result_of(std::int64_t id, const ManualOrderRequest& request, const std::string& side,
                                std::int32_t qty, double price, const std::string& status,
                                const std::string& message) const;
    void record(std::int64_t id, const ManualOrderRequest& request, const std::string& side, std::int32_t qty,
                double price, const std::string& status, const std::string& message);
    // The log line and journal record of a result already listed.
    void publish(const ManualOrderResult& result);

    bool live_trading() const;

    // Members in declaration order; the guard of each is in its comment.
    ManualHost& host_;          // constructor only
    OrderRouter& router_;       // its own locks
    BrokerSync& sync_;          // its own locks
    FillBooks& books_;          // its own locks
    AccountBook& account_;      // its own lock
    DeskSettings& settings_;    // its own locks
    MarketContext& context_;    // its own lock
    DecisionJournal& journal_;  // its own mutex
    Clock& wall_;               // constructor only
    const std::string folder_;  // constructor only
    ManualOrderQueue queue_;    // its own mutex (a leaf)
};

}  // namespace kestrune
