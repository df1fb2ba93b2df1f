#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "desk/desk_writes.h"
#include "desk/lock_order.h"
#include "foundation/result.h"
#include "foundation/time/clock.h"
#include "journal/equity_history.h"
#include "market/market_records.h"
#include "orders/sim_broker.h"

namespace kestrune {

// What the account book needs from the desk. Never called with the book's
// own lock held, so the host may take the desk's locks.
class AccountHost {
public:
    virtual ~AccountHost() = default;
    // Whether orders go live (the desk settings' route).
    virtual bool live_trading() = 0;
    // The live broker's balances, read with no lock of the desk held.
    virtual Result<AccountBalances> read_live_balances() = 0;
    // Runs `step` under the desk's lock, so that the peak writes two threads
    // queue land in the order their figures were stored.
    virtual void under_desk_lock(const std::function<void()>& step) = 0;
    // Queues one desk write; the caller holds the desk's lock.
    virtual void queue_write(DeskWrite write) = 0;
    // Writes what was queued once no thread holds the desk's lock.
    virtual void flush_writes() = 0;
};

// Equity and buying power a new entry may be sized with.
struct SizingMoney {
    double equity = 0;
    double buying_power = 0;
};

// The desk's money: the balances snapshot of the current route, the last
// live and paper reads, the equity peak, the session's equity anchor (with
// session_equity.json) and the equity curves.
//
// Threads: every member is safe from any thread (the worker, the command
// threads of connect and the live/paper switch, the interface's views and
// the equity chart); each takes `account_mutex_` for its own short reads and
// writes and returns copies. `refresh` and `roll_session` read the broker
// with no lock held. The desk may call any member with Engine::mutex held
// (account ranks after engine, lock_order.h); the book never calls its host
// or another component while it holds its own lock.
class AccountBook {
public:
    // `folder` is the desk's data folder (session_equity.json,
    // equity_peak.json, the equity curves), ending in '/'.
    AccountBook(AccountHost& host, SimBroker& paper, Clock& wall, Clock& steady, std::string folder);
    AccountBook(const AccountBook&) = delete;
    AccountBook& operator=(const AccountBook&) = delete;

    // Opens the equity curves, rebuilding the paper one from the paper
    // blotter when there is none. The Engine's constructor, before any thread.
    void load();

    // The balances of the current route into the snapshot; false when the
    // broker read failed (the live figures then stay as last read: paper
    // money never stands in). Logged under `context`.
    bool refresh(const std::string& context);
    // A good live read: the snapshot, the live figures, the peak (its write
    // queued through the host) and the live-balances flag. The caller holds
    // the desk's lock, so peak writes queue in the order they were stored.
    void store_live(const AccountBalances& balances);
    // A good paper read: the snapshot, the paper figures and the peak.
    void store_paper(const AccountBalances& balances);
    // The snapshot alone (the paper book's figures after a sync or an import).
    void store_snapshot(const AccountBalances& balances);
    // On the paper route, the paper book's figures into the snapshot.
    void copy_paper();
    // What connect read: the live figures when that read worked, then the
    // snapshot of the route (live: the last live figures; paper: the paper
    // read when it worked, also as the paper figures).
    void store_connect_reads(const Result<AccountBalances>& live_read, const Result<AccountBalances>& paper_read,
                             bool live_route);

    AccountBalances snapshot() const;
    AccountBalances live() const;
    AccountBalances paper() const;
    // The equity of the route the host reports, from its last good read.
    double current_equity() const;
    double equity_peak() const;
    // Sizing money for the route: live needs both figures from the broker
    // (zero otherwise); paper falls back to a default equity. `committed` is
    // what waiting entries already spoke for.
    SizingMoney sizing_money(bool live, bool cash_account, double committed) const;
    // Equity not tied up by `committed` (held longs and waiting entries);
    // zero for an account that borrows, and live at most the buying power.
    double unused_equity(double committed, bool live) const;

    // Takes the session's equity anchor for the market date (yyyy-mm-dd)
    // once per day and route, up to 09:35 Eastern, and keeps it in
    // session_equity.json.
    void roll_session(const std::string& market_date);
    // The anchor session_equity.json holds for the date and route, if any.
    void load_session(const std::string& market_date);
    void reset_session(bool live);
    double session_anchor() const;
    // The route's equity is at least `limit_pct` percent under the anchor.
    bool daily_loss_limit_hit(double limit_pct) const;

    // The route turned live: a fresh session, the stored peak, and no live
    // equity seen until the broker is read again.
    void go_live();
    // The route turned paper.
    void go_paper();
    // The stored peak when it is higher than the one in memory.
    void raise_peak_to_stored();

    // A new paper generation; on the paper route the fresh book's figures
    // replace the snapshot and the peak. Returns the generation.
    std::int64_t restart_paper(const Result<AccountBalances>& fresh, bool live_route);
    // The new generation's curve, starting at the fresh book's cash.
    void start_paper_curve(std::int64_t generation, const Result<AccountBalances>& fresh);

    // One point of the equity curve of the route; a live desk records none
    // before it has seen a live balance.
    void record_equity_point();
    // The curves, read through their own lock.
    const EquityHistory& curves() const { return equity_history_; }

    static constexpr double kPaperDefaultEquity = 25'000;

private:
    // Members in declaration order; the guard of each is in its comment.
    AccountHost& host_;          // constructor only
    SimBroker& paper_book_;      // its own mutex
    Clock& wall_;                // constructor only
    Clock& steady_;              // constructor only
    const std::string folder_;   // constructor only
    EquityHistory equity_history_;  // its own mutex

    mutable RankedMutex<LockLevel::account> account_mutex_;
    AccountBalances account_;          // account_mutex_: the current route's snapshot
    AccountBalances live_;             // account_mutex_: zero until the first good live read
    AccountBalances paper_;            // account_mutex_
    double equity_peak_ = 0;           // account_mutex_
    bool live_equity_seen_ = false;    // account_mutex_
    std::int64_t paper_generation_ = 0;  // account_mutex_
    double session_equity_ = 0;          // account_mutex_
    std::string session_day_;            // account_mutex_
    bool session_live_ = false;          // account_mutex_
    std::int64_t session_saved_ms_ = 0;  // account_mutex_: interval clock
};

}  // namespace kestrune
