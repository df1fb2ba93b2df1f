#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desk/account_book.h"
#include "desk/fill_books.h"
#include "desk/lock_order.h"
#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "foundation/time/clock.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"
#include "orders/broker_reconciliation.h"
#include "orders/gtc_protection.h"
#include "orders/live_order_send.h"
#include "orders/sim_broker.h"

namespace kestrune {

// The desk's row table, keyed by the desk's form of the ticker.
using SyncRows = std::unordered_map<std::string, SymbolState>;
// The desk-operations lock while held; empty when it was busy.
using DeskOperation = std::unique_lock<RankedMutex<LockLevel::desk_operations>>;

// What the broker sync needs from the desk: its worker, its rows under the
// desk's lock, the selected broker's reads and the order router. The sync
// never calls it with its own locks held. Under the desk's lock (the rows'
// step) it asks only `watch`, `broker_name` and `cash_account`, which take
// no lock of the desk; the broker and the protection, never under it.
class SyncHost {
public:
    virtual ~SyncHost() = default;

    // The desk and its worker.
    virtual bool connected() = 0;
    // The desk's own worker thread runs the passes (it then syncs on its
    // next pass).
    virtual bool worker_thread_running() = 0;
    virtual void wake_worker() = 0;
    // The desk-operations lock, tried: a symbol pass or a paper restart
    // holds it while it works on row copies.
    virtual DeskOperation try_begin_operation() = 0;
    virtual bool live_trading() = 0;
    virtual bool cash_account() = 0;

    // The rows. `step` runs under the desk's lock with the whole table.
    virtual void with_rows_locked(const std::function<void(SyncRows&)>& step) = 0;
    // Copies of the rows `pick` chooses, under the desk's lock.
    virtual std::vector<SymbolState> rows_where(const std::function<bool(const SymbolState&)>& pick) = 0;
    // The row back into the table, keeping the quote's marks, and stored.
    virtual void put_back_and_store(const SymbolState& row) = 0;
    // Adds the tickers the broker showed to the watchlist, all in one
    // change; the desk's lock is held.
    virtual void watch(const std::vector<std::string>& tickers) = 0;
    // After imports: the stream follows the watchlist, the tickers taken in
    // join the 1-minute history queue and the settings are saved.
    virtual void follow_watchlist(const std::vector<std::string>& taken_in) = 0;
    // The live order fields the store kept for the row; false when none.
    virtual bool restore_live_orders(SymbolState& row) = 0;
    // Stores the row copy in the state store at once, before a protective
    // order it names goes out (see RouterHost::store_row).
    [[nodiscard]] virtual Status store_row(const SymbolState& row) = 0;

    // The selected broker, read with no lock of the desk held.
    // A good positions read also refreshes the desk's positions cache. A
    // row's position the reply gives in a form the desk cannot hold fails
    // that row's read alone: its ticker goes to `unread`.
    virtual Result<std::vector<Position>> read_positions(std::vector<std::string>& unread) = 0;
    virtual Result<std::vector<BrokerOrder>> read_orders() = 0;
    virtual Result<BrokerOrder> read_order(const std::string& order_id) = 0;
    virtual Result<AccountBalances> read_balances() = 0;
    virtual Status cancel_order(const std::string& order_id) = 0;
    // "Alpaca" or "Tradier", as messages name the broker.
    virtual std::string broker_name() = 0;

    // The order router.
    // The live adapter while the route is live and it exists, else the
    // paper book (through a pointer that owns nothing).
    virtual std::shared_ptr<IBroker> order_route() = 0;
    // The desk's one road for an order (the protection's emergency exit).
    virtual void send_order(SymbolState& row, const OrderRequest& request) = 0;
    virtual std::string new_client_id(const OrderRequest& request) = 0;
    virtual ClientIdFinder client_id_finder() = 0;
    // Broker positions, from the router's short cache unless forced.
    virtual bool broker_positions(std::vector<Position>& out, bool force) = 0;
    // The row's position as the broker holds it; false when unread.
    virtual bool refresh_position(SymbolState& row, bool force) = 0;
    // The desk's side of a row's protection: the client, the arming, the
    // market text and the row's book settings (now and the route are the
    // sync's).
    virtual ProtectionContext protection_context(const SymbolState& row) = 0;
};

// The broker sync: the rows brought into line with the broker's positions,
// orders and balances (live route) or with the paper book (paper route);
// every live fill is booked here, once. Also the broker-side protection of
// the rows (GTC stops, targets, one-cancels-other pairs), the settling of
// cancelled orders and of protective orders whose reply was lost, and the
// count of the broker's flat reads of each held row.
//
// Threads: `sync`, `request`, `request_fresh`, `restart_interval` and the
// views from any thread with no lock of the desk held; `run_due` from the
// desk worker; `settle_canceled_order`, the protection and
// `protect_paused_row` from the thread that owns the row copy (the worker's
// pass or a sync), without the desk's lock unless the caller is the sync
// itself; `reload_live_orders_locked` with the desk's lock held.
//
// Locks (desk/lock_order.h): a sync tries the desk-operations lock through
// the host, then `sync_mutex_` (sync), so two syncs never run at once and
// none runs inside a symbol pass; when either is busy it only asks the
// worker for one; `sync_mutex_` is held for a whole sync, broker reads too.
// No broker call is made under the desk's lock: the GTC upkeep a partial
// fill asks for runs on a copy of the row once the lock is let go, under
// the desk-operations lock the sync holds, and the row goes back keeping
// the quote's marks made meanwhile.
class BrokerSync {
public:
    // `folder` is the desk's data folder, installed on the calling thread
    // for each sync and protection step.
    BrokerSync(SyncHost& host, FillBooks& books, AccountBook& account, SimBroker& paper, Clock& wall, Clock& steady,
               std::string folder);
    BrokerSync(const BrokerSync&) = delete;
    BrokerSync& operator=(const BrokerSync&) = delete;

    // Brings the rows into line with the broker (live route) or the paper
    // book, answering every sync asked for before it began. While the
    // desk's worker thread runs, and when another sync or a symbol pass
    // holds the desk, the sync is left to the worker's next pass (false).
    bool sync();
    // The worker's step: a sync when one is asked for or due.
    void run_due();
    // Asks for a sync on the worker's next pass (the worker is not woken).
    void request();
    // The route changed: the next pass reads the broker afresh.
    void request_fresh();
    // The caller read the broker itself: no sync is asked for and the
    // interval counts from now.
    void restart_interval();

    bool resync_requested() const { return resync_.load(); }
    // The last live positions read worked (a paper sync always knows).
    bool positions_known() const { return positions_known_.load(); }

    // After a cancel the broker accepted: reads the order back and books
    // what it executed before the cancel took, then clears the row's
    // pending fields. False (fields kept, a sync requested) while the order
    // cannot be read, still works at the broker, or its fill is not in the
    // positions yet.
    bool settle_canceled_order(SymbolState& row, const std::string& order_id);

    // The row's broker-side protection through the current route.
    void maintain(SymbolState& row, double tape);
    void place_stop(SymbolState& row, StopSlot slot, std::int32_t shares, double stop, double tape);
    // True when the id is empty or the order was cancelled (id cleared).
    bool cancel(SymbolState& row, std::string& order_id);
    bool cancel_target_and_oco(SymbolState& row);
    bool cancel_all(SymbolState& row);
    // Retries the cancel of the row's stale protective orders; true when
    // none is left.
    bool cancel_stale(SymbolState& row);
    // Settles a live row's protective order whose outcome is unknown.
    ProtectiveSettle settle_unknown_protection(SymbolState& row);
    // The pause-protection step for one held ticker: the desk's own exit
    // cancelled, the GTC protection brought up to date.
    void protect_paused_row(const std::string& ticker);
    // Going live: every row takes back the live order fields the store kept
    // for it (a restart starts on paper), for the first live sync to settle.
    void reload_live_orders_locked(SyncRows& rows);

private:
    // What a live sync read from the broker before it takes the desk's lock.
    struct LiveReads {
        bool positions_ok = false;
        std::map<std::string, Position> positions;  // by the desk's form of the ticker
        std::set<std::string> unread_positions;     // rows whose position alone could not be read
        // Whether the read gives the row's position.
        bool position_known(const std::string& ticker) const {
            return positions_ok && !unread_positions.contains(ticker);
        }
        bool orders_ok = false;
        std::vector<BrokerOrder> open_orders;
        // By symbol: the orders its row's order in flight stands on (see
        // read_order_chain), oldest first.
        std::map<std::string, std::vector<BrokerOrder>> pending;
        std::map<std::string, BrokerOrder> resting;  // by order id
        Result<AccountBalances> balances = Result<AccountBalances>::failure("not read", ErrorCode::failed);
    };
    using OrderIds = std::vector<std::pair<std::string, std::string>>;  // (ticker, order id)
    // What the reconcile of the rows leaves for after the desk's lock.
    struct SyncOutcome {
        bool booked = false;  // some fill was booked
        OrderIds leftovers;   // resting orders to cancel
        // Rows whose resting stop guards fewer shares than they hold.
        std::vector<std::string> short_of_lot;
    };
    // A row whose partial fill left shares for a stop: a copy taken under
    // the desk's lock, kept up at the broker after the lock is let go, and
    // the reconcile's context to finish the row with.
    struct RowUpkeep {
        SymbolState row;
        double tape = 0;
        RowSyncContext context;
    };

    bool try_sync();
    // The orders the row follows whose status the sync could not read.
    static UnreadOrders unread_orders(const SymbolState& row, const LiveReads& reads);
    // A sync asked for and the worker woken to run it.
    void leave_to_worker();
    void sync_paper();
    void sync_live();
    LiveReads read_broker();
    // Rows whose last send got no reply: settled by their client id.
    void settle_unknown_sends();
    void settle_unknown_protective_orders();
    // Retries the cancels of protective orders the rows want gone.
    void retry_stale_protection();
    // Rows whose reads caught up with shares their order records bought,
    // beyond what their resting stop guards: the stop is brought up to the
    // lot.
    void protect_grown_lots(const std::vector<std::string>& tickers);
    // Rows whose partial fill needs its protection kept up stop after their
    // order chain and go to `upkeep`; finish_row_locked finishes them later.
    void reconcile_rows_locked(SyncRows& rows, const LiveReads& reads, SyncOutcome& outcome,
                               std::vector<RowUpkeep>& upkeep);
    void finish_row_locked(SymbolState& row, const LiveReads& reads, RowSyncContext& context, SyncOutcome& outcome);
    // The broker's protection of the copies, each put back after its own.
    void keep_up_protection(std::vector<RowUpkeep>& upkeep);
    // The broker's open orders the rows take over (the desk's lock held).
    void adopt_open_orders_locked(SyncRows& rows, const LiveReads& reads, std::vector<std::string>& imported,
                                  OrderIds& duplicates);
    void sync_gtc_fills(SymbolState& row, bool is_target, bool oco_leg, const LiveReads& reads,
                        RowSyncContext& context, bool& booked);
    // The records that follow the fills of one reconcile step.
    void apply_sync_fills(SymbolState& row, const RowSyncEffects& effects);
    // Attaches working day entries to their rows (the desk's lock held);
    // fresh rows' symbols go to `imported`, orders to cancel after the sync
    // to `duplicates`.
    void adopt_working_day_orders_of(SyncRows& rows, OrderSide side, const std::vector<BrokerOrder>& orders,
                                     std::vector<std::string>& imported, OrderIds& duplicates);
    void cancel_after_sync(const OrderIds& orders, const std::string& done, const std::string& failed);
    GtcProtection protection_for(const SymbolState& row);

    // Members in declaration order; the guard of each is in its comment.
    SyncHost& host_;            // constructor only
    FillBooks& books_;          // its own locks
    AccountBook& account_;      // its own lock
    SimBroker& paper_;          // its own mutex
    Clock& wall_;               // constructor only
    Clock& steady_;             // constructor only
    const std::string folder_;  // constructor only

    RankedMutex<LockLevel::sync> sync_mutex_;
    std::atomic<std::int64_t> last_sync_ms_{0};  // interval clock; 0 never
    std::atomic<bool> resync_{true};
    std::atomic<bool> positions_known_{false};
};

}  // namespace kestrune
