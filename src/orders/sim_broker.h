#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/storage/file_health.h"
#include "foundation/time/clock.h"
#include "market/broker_interfaces.h"
#include "orders/paper_book_json.h"
#include "orders/paper_records.h"

namespace kestrune {

// When the files of a fill are written: as it is made, or once the caller
// asks (write_pending_blotter, write_pending_book).
enum class BookWrites { now, later };

// Orders resting in the book are listed in the order they were placed.
struct IdOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

// The built-in paper account: cash, signed positions with their average
// cost, marks and quotes per ticker, resting limits and stops, and every
// fill of the session. Each fill is appended to paper_blotter.jsonl and then
// the book saved to paper_book.json (both in the calling thread's data
// folder; a mark may leave both to its caller, see mark); a process killed
// between the two leaves a blotter line the saved book never took in, which
// restore_blotter drops unless the desk booked it, so the two files agree.
//
// Threads: every public operation may be called from any thread; each holds
// `mutex_` from start to end, including the file writes of a fill, and calls
// nothing outside the class but the log, the clock and the files. Callers may
// hold the Engine's locks; this mutex is taken after them and never before.
class SimBroker final : public IBroker {
public:
    static constexpr double kDefaultStartCash = 25000;

    // A start cash that is not above 0 gives kDefaultStartCash. The clock
    // stamps fills and measures the borrow fee.
    explicit SimBroker(double start_cash, Clock& clock = system_clock());

    std::string name() const override;
    // Never fails.
    Result<AccountBalances> account() override;
    // Refused while paper_book.json cannot be saved (the save is tried
    // again first): a fill the book never holds would be lost at restart;
    // and after a blotter line was lost, until the book is loaded again.
    // Market and limit orders fill now when the quote reaches them ("P<n>"),
    // else rest ("L<n>"); stops rest ("S<n>"). An "oco" request rests its
    // limit and its stop as a pair, both closing the position they protect
    // (a buy or buy_to_cover side covers a short, a sell side sells a long),
    // and returns the limit's id: one fill removes the other, and cancelling
    // either cancels both. A pair whose target or stop the market has
    // already reached fills at once and returns the fill's id.
    Result<std::string> place(const OrderRequest& request) override;
    // Always ok, also for an unknown id.
    Status cancel(const std::string& order_id) override;
    // Changes keep the order's id, which they return.
    Result<std::string> modify_stop(const std::string& order_id, double stop_price) override;
    // The duration is not used.
    Result<std::string> modify_limit(const std::string& order_id, double limit_price,
                                     const std::string& duration) override;

    // Stores the quote and fills the ticker's resting limits it reaches.
    // Returns the fills the quote made: whoever quotes the book books them.
    std::vector<PaperFill> update_quote(const std::string& ticker, double bid, double ask, double last);
    // Sets the mark, fires the ticker's stops it crosses and revalues the
    // book. Returns the fills the stops made: whoever marks the book books
    // them. With BookWrites::later their blotter lines and the book's save
    // wait for the two calls below, for a caller that holds a lock no disk
    // may stall.
    std::vector<PaperFill> mark(const std::string& ticker, double price, BookWrites writes = BookWrites::now);
    // The files of fills a mark left unwritten: write_pending_blotter appends
    // their blotter lines, write_pending_book appends any still waiting and
    // then saves the book. Each does nothing when nothing waits. Any other
    // save of the book writes what waits first, so the blotter keeps the
    // fills in the order they were made and the book is never saved ahead
    // of their lines. write_pending_blotter fails while a blotter line
    // cannot be appended: it waits, and the book is not saved before it.
    Status write_pending_blotter();
    void write_pending_book();
    // While the desk cannot write its records of a fill (the claim that
    // names it), orders are refused for `why` and the book is not saved, so
    // it is never ahead of them; records_written lifts both and saves the
    // book when it waited.
    void wait_for_records(const std::string& why);
    void records_written();

    // The oldest fill made under the order id (or of the resting stop of
    // that id) for that ticker. The ticker is
    // part of the key: after a restart an id may name another ticker's fill.
    [[nodiscard]] std::optional<PaperFill> find_fill(const std::string& order_id, const std::string& ticker) const;
    // Whether the id is a limit or stop still working; an order that neither
    // rests nor has a fill has vanished (a restart drops resting orders).
    bool has_resting(const std::string& order_id) const;
    // The stop leg paired with a one-cancels-other limit, "" when none.
    std::string linked_stop_id(const std::string& limit_id) const;
    std::int32_t position_qty(const std::string& ticker) const;
    double position_avg(const std::string& ticker) const;
    std::vector<PaperFill> fills() const;
    // The ticker's fills, oldest first: a copy of one ticker's, not of the
    // whole session's.
    std::vector<PaperFill> fills_of(const std::string& ticker) const;
    // The tickers with a fill `pick` chooses, copying no fill; `pick` runs
    // under the book's mutex and may take only leaf locks.
    std::set<std::string> tickers_with_fill(const std::function<bool(const PaperFill&)>& pick) const;
    // Whether the fill is the newest of its ticker (or the ticker has none).
    bool newest_of_ticker(const PaperFill& fill) const;
    // The last `count` fills, oldest first: a reader that shows only the
    // newest copies no more than it shows, however long the blotter grows.
    std::vector<PaperFill> newest_fills(std::size_t count) const;
    // Open positions in ticker order.
    std::vector<PaperPosition> positions() const;

    // The book files; see paper_book_files.cpp. Each returns its outcome;
    // the first failure of a file and the first success after failures are
    // logged, also for the writes a fill makes.
    Status save_book();
    Status load_book();
    // `booked_elsewhere` names the fills the desk booked: one the saved book
    // missed is taken into it rather than dropped.
    Status restore_blotter(const std::function<bool(const PaperFill&)>& booked_elsewhere = {});
    // Puts a handed-over book in place of this one: checked whole first (a
    // book that does not read, or a lot whose ticker is not valid, changes
    // nothing), then loaded and written to paper_book.json atomically, both
    // under the book's mutex so no fill lands between the two.
    Status replace_book(const nlohmann::json& document);
    // Back to the start cash with an empty book and empty files; quotes stay.
    Status restart_session();
    // Why the book files are failing, for the desk's status; "" while not.
    std::string files_problem() const;

private:
    using Lock = std::scoped_lock<std::mutex>;

    // Everything below runs with mutex_ held.
    std::string take_id(char letter);
    // Books one fill of the request's side, quantity and note at `price`.
    Result<std::string> execute(const OrderRequest& request, double price);
    // What the stored quote pays the order now; 0 when there is no quote or
    // it does not reach the limit.
    double quote_fill_price(const OrderRequest& request, bool market) const;
    Result<std::string> place_stop(const OrderRequest& request);
    Result<std::string> place_limit(const OrderRequest& request);
    Result<std::string> place_oco(const OrderRequest& request);
    Status check_stop(const OrderRequest& request) const;
    PaperRestingOrder rest_stop(const OrderRequest& request);
    PaperRestingLimit rest_limit(const OrderRequest& request);
    void trigger_stops(const std::string& ticker, double mark_price);
    // Fills the resting stop at the mark; its fill's id, or why it could not.
    Result<std::string> fire_stop(const std::string& id, double mark_price);
    void fill_resting_limits(const std::string& ticker);
    // The fee for the shorts held from the last accrual to `now_ms`.
    double borrow_fee_due(std::int64_t now_ms) const;
    void accrue_borrow_fee();
    // The mark, else the average cost.
    double value_price(const std::string& ticker) const;
    double short_market_value() const;
    void recompute();
    std::int32_t held(const std::string& ticker) const;
    double average(const std::string& ticker) const;
    // Appends the blotter lines that wait, in the order of their fills.
    void append_unwritten_fills_locked();
    // Saves the book, after the blotter lines that wait.
    void save_book_locked();
    Status book_writable_locked();
    void apply_book_locked(const PaperBookFile& book);
    // Moves cash and the position by the fill; false when it cannot apply.
    bool take_into_book_locked(const PaperFill& fill);

    const double start_cash_;
    Clock& clock_;

    mutable std::mutex mutex_;
    AccountBalances balances_;  // only equity, buying power and cash are kept
    std::vector<PaperFill> fills_;
    std::map<std::string, std::int32_t> share_counts_;
    std::map<std::string, double> avg_cost_;
    std::map<std::string, double> marks_;  // always above 0
    std::map<std::string, PaperQuote> quotes_;
    std::map<std::string, PaperRestingLimit, IdOrder> limits_;
    std::map<std::string, PaperRestingOrder, IdOrder> stops_;
    // The fills whose blotter lines are not yet appended, as each stood when
    // it was made, and whether the book waits for its save; both wait only
    // during and after a mark with BookWrites::later.
    std::vector<PaperFill> unwritten_fills_;
    bool book_unsaved_ = false;
    // Why the desk's records of a fill cannot be written; "" while they can.
    std::string records_wait_;
    bool defer_writes_ = false;  // within a mark with BookWrites::later
    std::int64_t next_id_ = 1;
    std::int64_t last_borrow_ms_ = 0;  // 0 = never
    // The counter paper_book.json held at the last load, for matching the
    // blotter to it; none when no book was read.
    std::optional<std::int64_t> loaded_next_id_;
    // Leaf locks, taken with mutex_ held.
    mutable FileHealth book_health_{"PAPER", "Saving paper_book.json"};
    mutable FileHealth blotter_health_{"PAPER", "Appending to paper_blotter.jsonl"};
};

}  // namespace kestrune
