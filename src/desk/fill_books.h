#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/desk_writes.h"
#include "desk/lock_order.h"
#include "desk/settings_views.h"
#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "foundation/storage/file_health.h"
#include "foundation/time/clock.h"
#include "journal/fill_trade_event.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"
#include "orders/broker_reconciliation.h"
#include "orders/cash_settlement_book.h"
#include "orders/live_booked_fills.h"
#include "orders/day_trade_book.h"
#include "orders/paper_booked_fills.h"
#include "orders/paper_booking_replay.h"
#include "orders/paper_fill_booking.h"
#include "orders/paper_ledger.h"
#include "orders/reentry_cooldown.h"
#include "orders/sim_broker.h"

namespace kestrune {

// What the fill books need from the desk. Never called with a lock of the
// books held, so the host may take the desk's locks.
class FillHost {
public:
    virtual ~FillHost() = default;
    // Whether the calling thread holds the desk's lock: its writes are then
    // still being decided, and the outermost holder writes them.
    virtual bool desk_locked_by_this_thread() = 0;
    // Runs `step` under the desk's lock, so it sees no decision half queued.
    virtual void with_desk_locked(const std::function<void()>& step) = 0;
    // The current settings, immutable, for one booking.
    virtual std::shared_ptr<const SettingsViews> settings_views() = 0;
    // The desk's re-entry cooldown as it stands.
    virtual CooldownSettings reentry_cooldown() = 0;
    // One book's effective settings with the market regime, for a trade record.
    virtual FillBookSnapshot fill_book(BookKind book) = 0;
    // Orders go to the live broker (else to the paper book).
    virtual bool live_trading() = 0;
    // The balances of the current route read again after a booking.
    virtual void refresh_balances(const std::string& note) = 0;
    // A paper entry filled at `now_ms`, for the seven-day entry count.
    virtual void note_entry_time(std::int64_t now_ms) = 0;
    // Runs `change` on the ticker's row in the desk's table under the
    // desk's lock; false (nothing run) when the ticker has no row.
    virtual bool with_row_locked(const std::string& ticker, const std::function<void(SymbolState&)>& change) = 0;
};

// Where the records a booking or a sync decided go, besides the books' own
// files: the decision journal, the state store and the equity peak.
class DeskRecords {
public:
    virtual ~DeskRecords() = default;
    virtual nlohmann::json prepare_trade(const TradeEvent& trade) = 0;
    virtual Status log_prepared_trade(const nlohmann::json& trade) = 0;
    virtual Status log_trade(const TradeEvent& trade) = 0;
    // A trade record a kill left unwritten; true when it was written now.
    virtual Result<bool> complete_trade(const nlohmann::json& trade) = 0;
    // The paper fill keys of the trade records in the journal's day file of
    // the time.
    virtual Result<std::set<std::string>> journaled_fills(std::int64_t at) = 0;
    // The rows in one transaction; on a failure none is taken as saved.
    virtual Status save_rows(const std::vector<SymbolState>& rows) = 0;
    // While held, no save of the ticker's row reaches the state store, by
    // this road or any other: it keeps the row from before a fill whose
    // records cannot be written yet.
    virtual void hold_row_saves(const std::string& ticker, bool held) = 0;
    virtual Status save_equity_peak(double peak) = 0;
};

// The desk's books of fills: the paper ledger, the day trades, the pending
// cash settlements and the paper fills booked, with the booking of paper
// fills into the rows and the queue of the files a booking or a sync
// writes once the desk's lock is let go.
//
// Threads: the bookings (`book_paper_fill`, `sync_paper_fill`,
// `mark_paper_book`, `apply_paper_quote`) from the desk worker, or from a
// sync under the desk-operations lock; `queue`, `flush`, `journal_fill` and
// the views from any thread; `restore_booked_fills` and `load` from the
// Engine's constructor, before any thread; `restart_paper` under the
// desk-operations lock.
//
// Locks (desk/lock_order.h): `write_order_mutex_` (desk writes) is taken
// before the desk's lock, never under it, and held while the queued writes
// are made, and the queue is taken out under the desk's lock (through the
// host), so a decision's writes leave together; `queue_mutex_` is a leaf. The ledger, the day trades, the
// settlements and the booked fills keep their own leaf locks. The books
// call their host only with none of their own locks held.
class FillBooks {
public:
    // The files are written in `folder` (the desk's data folder).
    FillBooks(FillHost& host, DeskRecords& records, SimBroker& paper, Clock& wall, std::string folder);
    FillBooks(const FillBooks&) = delete;
    FillBooks& operator=(const FillBooks&) = delete;
    // Says which bookings never got their claim written.
    ~FillBooks();

    // The paper fills the desk booked, with the ledger and the settlements,
    // read before the paper book's blotter is restored: a booked fill is
    // never dropped from it. A fill of the book that a keyed record of the
    // desk holds (its paper_fills.jsonl line, ledger trade, pending
    // settlement or journal trade line) counts as booked whatever
    // paper_booked_fills.jsonl says, so a damaged or emptied claims file
    // never has a fill booked twice.
    void restore_booked_fills();
    // The day trades and the live bookings, then the records a kill left
    // unwritten after a booking's claim (paper or live). Each file logs its
    // own failure and keeps it for the desk's status.
    void load();

    // Queues one write. A decision that queues several holds the desk's lock
    // across them, so they stay together and in order.
    void queue(DeskWrite write);
    // Writes every queued write, in order, under `write_order_mutex_`. Does
    // nothing on a thread that holds the desk's lock: the outermost hold's
    // owner flushes once it lets go. Returns once the writes queued before
    // the call are written, by this thread or another.
    void flush();

    // Books one paper fill into the row and every record that follows a
    // trade. The caller has claimed the fill (see book_paper_fill_once).
    // `fill_ms` 0 or below means now.
    void book_paper_fill(SymbolState& row, OrderSide side, std::int32_t qty, double price, double atr,
                         const std::string& reason, std::int64_t fill_ms);
    // Books the fill unless it was booked before (also in an earlier run);
    // false when it was.
    bool book_paper_fill_once(SymbolState& row, const PaperFill& fill, double atr, bool settles_pending);
    // Paper only: books the fill of the row's order in flight, then any fill
    // of the ticker's resting stops and targets not booked yet.
    void sync_paper_fill(SymbolState& row, double atr);
    // Marks the paper book for the row's ticker and books the stop fills
    // the mark makes.
    void mark_paper_book(SymbolState& row, double price);
    // Gives the paper book a fresh quote and marks it at `price` (when above
    // 0), then books the fills they made into the ticker's row in the
    // desk's table, as the paper sync does, and saves the row.
    void apply_paper_quote(const std::string& ticker, const Quote& quote, double price);
    void start_reentry_cooldown(SymbolState& row, const std::string& reason, double pnl);
    // Books the records of one live fill the broker sync booked into the
    // row: its order's claim, day trade, pending settlement (a cash
    // account's sale) and trade record. An order whose fill was booked
    // before (also before a restart) writes nothing again.
    void book_live_fill(const SymbolState& row, const SyncFill& fill, bool cash_mode);

    // The one road from a booked fill to the journal's trade record. Safe
    // with the desk's lock held or not.
    void journal_fill(const SymbolState& row, OrderSide side, std::int32_t quantity, double price, bool day,
                      const std::string& note, double entry_price, double initial_risk, double decision_price,
                      bool manual);
    // The journal's trade record of the fill; none when the fill makes none.
    std::optional<TradeEvent> fill_trade_event(const FillInput& fill);

    // Copies for views and tests, each under its book's own lock.
    bool booked(const PaperFill& fill) const;
    std::vector<BookedFill> unwritten_bookings() const;
    // The tickers of the paper book's fills not booked yet.
    std::set<std::string> unbooked_tickers() const;
    std::int32_t day_trades_used(bool live) const;
    bool day_trade_history_known(bool live) const;
    std::vector<DayTradeRecord> day_trades(bool live) const;
    std::vector<CashSettlement> pending_settlements() const;
    bool settlements_known() const;
    // Cash-account sales not settled yet; empty while the pending list may
    // be short (see CashSettlementBook::settlements_known).
    std::optional<double> unsettled_cash() const;
    double settled_cash(const AccountBalances& broker, bool live) const;
    std::vector<PaperLedgerRow> ledger_rows() const;

    // The paper account starts over: an empty ledger, no paper day trades
    // and no booked fills (the fresh book numbers its fills from the start).
    void restart_paper();

private:
    // `latest`: no later fill of the ticker is in the paper book, so its
    // position is this fill's outcome.
    // `claimed`: the paper book's fill, claimed with its records before
    // they are written; null for a fill handed in without one.
    void book_paper_event(SymbolState& row, const PaperFillEvent& event, bool settles_pending, bool latest,
                          const PaperFill* claimed);
    // Whether the fill's booking may write its records: its claim is on
    // disk, after its blotter line. `held_bookings_` is empty first, so
    // bookings are claimed in the order they were made.
    bool claim_booking(PaperBookingWrite& write);
    // The trade journal's completion of a booking's record.
    TradeRecordCompletion complete_trade_record();
    // Writes the records the claimed paper bookings are known to lack.
    void complete_claimed_paper_bookings();
    // While the claims could not be read, reads them again; once they read,
    // takes them in as a start does and lets paper orders go again.
    // write_order_mutex_ held.
    void read_paper_claims_again();
    void perform(PaperBookingWrite& write);
    void perform(TradeRecordWrite& write);
    void perform(LiveFillWrite& write);
    // Writes the live booking's claim, then its records; false, with
    // nothing written, when the claim could not be (or an earlier booking
    // still waits for its own, so claims keep their order).
    bool write_live_booking(LiveFillWrite& write);
    // Try the held bookings again, oldest first, and let the rows of those
    // written be saved again (and the paper book, once none waits).
    void retry_paper_bookings();
    void retry_live_bookings();
    // Writes what failed writes left out of the bookings whose claims are
    // written (a day trade line, the settlements, a journal line, ...), each
    // once, as soon as it can be written. write_order_mutex_ held.
    void complete_written_claims();
    // Lets each of `tickers` save its row again once no held booking, paper
    // or live, waits for it. write_order_mutex_ held.
    void release_row_saves(const std::set<std::string>& tickers);
    void perform(EquityPeakWrite& write);
    void perform(PaperBookFilesWrite& write);

    // Members in declaration order; the guard of each is in its comment.
    FillHost& host_;            // constructor only
    DeskRecords& records_;      // constructor only
    SimBroker& paper_;          // its own mutex
    Clock& wall_;               // constructor only
    const std::string folder_;  // constructor only
    PaperLedger paper_ledger_;          // its own mutex
    DayTradeBook day_trades_;           // its own mutex (a leaf)
    CashSettlementBook settlements_;    // its own mutex (a leaf)
    PaperBookedFills paper_booked_;     // its own mutex
    LiveBookedFills live_booked_;       // its own mutex
    FileHealth paper_fills_health_{"PAPER", "Appending to paper_fills.jsonl"};  // its own mutex
    // Held while queued writes are made, so two writers of one file keep
    // their order.
    RankedMutex<LockLevel::desk_writes> write_order_mutex_;
    RankedMutex<LockLevel::leaf> queue_mutex_;
    std::vector<DeskWrite> queued_writes_;  // queue_mutex_
    // Bookings whose claim could not be written (a full disk): none of their
    // records is written before it is, so a start finds each fill with all
    // of its records or none. Tried again, first, by every flush.
    std::vector<PaperBookingWrite> held_bookings_;  // write_order_mutex_
    // paper_booked_fills.jsonl could not be read at the start: paper orders
    // wait until it reads. Set before any thread runs.
    bool paper_claims_unread_ = false;  // write_order_mutex_
    // Live bookings whose claim could not be written, held the same way;
    // their rows are not saved meanwhile, so a kill leaves each row as it
    // stood before its fill and the next start books the fill afresh from
    // the broker's record.
    std::vector<LiveFillWrite> held_live_bookings_;  // write_order_mutex_
    // Some booking's claim is written and its records are not all: each
    // flush tries to write them.
    bool records_behind_ = false;  // write_order_mutex_
    // Their number, for the readers of the day-trade history.
    std::atomic<std::size_t> live_bookings_waiting_{0};
};

}  // namespace kestrune
