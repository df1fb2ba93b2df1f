#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desk/lock_order.h"
#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "foundation/time/clock.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"
#include "orders/broker_reconciliation.h"
#include "orders/gtc_protection.h"
#include "orders/live_order_send.h"
#include "orders/send_gate.h"
#include "orders/sim_broker.h"

namespace kestrune {

// What the order router needs from the desk. Never called with a lock of
// the router held, so the host may take the desk's locks and call brokers.
class RouterHost {
public:
    virtual ~RouterHost() = default;
    // Orders armed by the trader.
    virtual bool armed() = 0;
    // The desk settings' live flag.
    virtual bool live_trading() = 0;
    // Runs `step` under the desk's lock. The desk's route change writes the
    // live flag and the router's route under it, so both read there agree.
    virtual void under_desk_lock(const std::function<void()>& step) = 0;
    // Looks up the row's protective order whose outcome is unknown, before
    // anything else goes out for the row.
    virtual ProtectiveSettle settle_unknown_protection(SymbolState& row) = 0;
    // Books a paper fill once; false when it was booked before.
    virtual bool book_paper_fill_once(SymbolState& row, const PaperFill& fill, double atr, bool settles_pending) = 0;
    // Asks the worker for a broker sync at its next pass.
    virtual void request_sync() = 0;
    // The connected broker: Alpaca (else Tradier), and its name in messages.
    virtual bool use_alpaca() = 0;
    virtual std::string broker_name() = 0;
    // The broker's order sent under the desk's client id.
    virtual ClientIdLookup find_order_by_client_id(const std::string& symbol, const std::string& client_id) = 0;
    // The broker's orders, its positions, and one cancel.
    virtual Result<std::vector<BrokerOrder>> broker_orders() = 0;
    virtual Result<std::vector<Position>> broker_positions() = 0;
    virtual Status cancel_broker_order(const std::string& order_id) = 0;
    // Stores the row in the state store at once, before an order it names
    // goes out: a kill after the broker took the order leaves the row with
    // its client id to look it up by. An order whose row could not be
    // stored is not sent.
    [[nodiscard]] virtual Status store_row(const SymbolState& row) = 0;
};

// The one road an order leaves the desk by: the send gate (armed, the desk
// lock, one order in flight, the live route), the live send under a client
// id and the paper send, with the live adapter, the route, the broker
// positions cache, the client ids and the entry times.
//
// Threads: `send`, `adopt_broker_order`, `reprice_*` and `refresh_position`
// from the desk worker (or a thread that owns the row the way the worker
// does: the sync's emergency exit sends with Engine::mutex held);
// `positions`, `cancel_working_orders` and `replace_live_adapter` also from
// command threads under the lifecycle lock; `set_route` from the desk's
// route change with Engine::mutex held; the rest from any thread.
//
// Locks (desk/lock_order.h): `adapter_mutex_`, `positions_mutex_` and
// `entries_mutex_` are leaves, never two at once. The route, the desk lock
// gate and the id clock are atomics, so a send may run under any lock of
// the desk. The router calls its host and the brokers with none of its own
// locks held.
class OrderRouter {
public:
    using DeskLockGate = std::function<std::string()>;

    // `folder` is the desk's data folder: a send logs there from any thread.
    OrderRouter(RouterHost& host, SimBroker& paper, Clock& wall, Clock& steady, std::string folder);
    OrderRouter(const OrderRouter&) = delete;
    OrderRouter& operator=(const OrderRouter&) = delete;

    // Sends the request for the row, or says in `message` (may be null) why
    // not; the row carries the outcome. A closing order larger than the
    // row's shares goes out for the shares held.
    void send(SymbolState& row, const OrderRequest& request, double atr, std::string* message);
    // True when the broker already holds the order sent under the request's
    // tag (working or filled): the row follows it and nothing is placed.
    bool adopt_broker_order(SymbolState& row, const OrderRequest& request);

    // Installs the order gate (the interface does, once). It returns the
    // reason orders must not go out, empty when they may.
    void set_desk_lock(DeskLockGate gate);
    // Empty when orders may go out; "desk lock check failed" when the gate
    // throws. Lock-free.
    std::string desk_lock_reason() const;

    // A copy that keeps the adapter alive while the caller uses it, even
    // across a reconnect that replaces it.
    std::shared_ptr<IBroker> live_adapter() const;
    void replace_live_adapter(std::shared_ptr<IBroker> adapter);
    // Whether orders go to the live broker (else to the paper book).
    bool live_route() const { return route_live_.load(); }
    // Written only by the desk's route change, with the live flag.
    void set_route(bool live) { route_live_.store(live); }
    // The live adapter while the route is live and it exists, else the
    // paper book (through a pointer that owns nothing).
    std::shared_ptr<IBroker> route() const;

    // A fresh client order id for a new order of `request` (manual: "kvm-").
    // Its time part never repeats within the desk, so two intents in one
    // millisecond never share an id.
    std::string new_client_id(bool manual, const OrderRequest& request);
    ClientIdFinder client_id_finder();

    // Broker positions, from a cache younger than 750 ms unless forced.
    // False when the broker could not be read.
    [[nodiscard]] bool positions(std::vector<Position>& out, bool force);
    // The row's position as the broker holds it; false (row unchanged) when
    // the broker could not be read. A read that still lags the executions
    // the row's order records took leaves the shares those executions left:
    // it must not undo them. The row holds no more than the records and the
    // read both leave, so no exit or stop is sized for shares already sold
    // or not shown yet.
    [[nodiscard]] bool refresh_position(SymbolState& row, bool force);
    // A fresh read of the broker sync, for the readers after it.
    void store_positions(const std::vector<Position>& fresh);
    // The next reader asks the broker again.
    void invalidate_positions();

    // Cancels the broker's working orders on `tickers`.
    void cancel_working_orders(const std::vector<std::string>& tickers);

    // Moves a resting overnight entry's limit to follow the premarket tape.
    void reprice_overnight_entry(SymbolState& row, double new_limit, int phase);
    void reprice_overnight_buy(SymbolState& row, double new_limit, int phase);

    // An entry sent (or a resting paper entry filled) at `now`, for the
    // seven-day entry count; a month of them is kept.
    void note_entry_time(std::int64_t now);
    std::int32_t entries_last_7d() const;

private:
    // What the gate let through: whether the send goes on, and its route.
    struct SendPermit {
        bool go = false;
        bool live_trading = false;
        std::shared_ptr<IBroker> live;  // set whenever a live send goes on
    };
    struct RepriceTexts {
        std::string frozen;
        std::string moved;
        std::string moved_tail;
        std::string failed;
    };

    SendPermit gate(SymbolState& row, const OrderRequest& request, bool manual, std::string* message);
    void send_live(SymbolState& row, const OrderRequest& request, IBroker& live, bool manual, std::int64_t now,
                   std::string* message);
    void send_paper(SymbolState& row, const OrderRequest& request, double atr, std::int64_t now,
                    std::string* message);
    // Follows a working order at the broker that matches the request but
    // for its tag; false when there is none (or the orders cannot be read).
    bool adopt_untagged_working_order(SymbolState& row, const OrderRequest& request);
    void reprice_resting_entry(SymbolState& row, double new_limit, int phase, const RepriceTexts& texts);

    // Members in declaration order; the guard of each is in its comment.
    RouterHost& host_;          // constructor only
    SimBroker& paper_;          // its own mutex
    Clock& wall_;               // constructor only
    Clock& steady_;             // constructor only
    const std::string folder_;  // constructor only

    mutable RankedMutex<LockLevel::leaf> adapter_mutex_;
    std::shared_ptr<IBroker> live_;  // adapter_mutex_; each user works on its own copy
    std::atomic<bool> route_live_{false};

    RankedMutex<LockLevel::leaf> positions_mutex_;
    std::vector<Position> positions_;     // positions_mutex_
    bool positions_valid_ = false;        // positions_mutex_
    std::int64_t positions_fetched_ = 0;  // positions_mutex_: interval clock

    mutable RankedMutex<LockLevel::leaf> entries_mutex_;
    std::vector<std::int64_t> entry_times_;  // entries_mutex_

    // Read and written only through std::atomic_load/std::atomic_store, so
    // the gate takes no lock.
    std::shared_ptr<const DeskLockGate> desk_lock_;
    std::atomic<std::int64_t> desk_lock_log_ms_{0};  // epoch ms of the last desk-lock skip line
    std::atomic<std::int64_t> last_client_id_ms_{0};  // the last time part handed out
};

}  // namespace kestrune
