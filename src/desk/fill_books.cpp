#include "desk/fill_books.h"

#include <algorithm>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/number_text.h"
#include "journal/journal_paths.h"
#include "orders/paper_booking_replay.h"
#include "orders/paper_fills_log.h"

namespace kestrune {
namespace {

PaperFillEvent event_of(const PaperFill& fill, double atr) {
    PaperFillEvent event;
    event.side = fill.side;
    event.qty = fill.qty;
    event.price = fill.price;
    event.atr = atr;
    event.reason = fill.reason;
    event.ts_ms = fill.ts_ms;
    event.resting_id = fill.resting_id;
    return event;
}

// The host's book settings as the fill mapping asks for them. The host
// copies under the desk's (re-entrant) lock: the broker sync asks with it
// held, the paper booking without.
class HostFillDesk final : public FillDesk {
public:
    explicit HostFillDesk(FillHost& host) : host_(host) {}
    FillBookSnapshot snapshot(BookKind book) override { return host_.fill_book(book); }

private:
    FillHost& host_;
};

std::string fill_key_of(const PaperFill& fill) {
    return paper_fill_key_text(fill.symbol, fill.blotter_id.empty() ? fill.id : fill.blotter_id, fill.ts_ms);
}

// The fills the desk's keyed records hold, each file read once when first
// asked: the paper fills log, the ledger, the pending settlements and the
// journal's day files of the fill and of today. A file that cannot be read
// holds none (logged); the others still answer.
class RecordedFills {
public:
    RecordedFills(const PaperLedger& ledger, const CashSettlementBook& settlements, DeskRecords& records,
                  std::string folder, const Clock& clock)
        : ledger_(ledger), settlements_(settlements), records_(records), folder_(std::move(folder)), clock_(clock) {}

    bool holds(const PaperFill& fill) { return !holder(fill).empty(); }

    // Reads the fills log and the journal's day file of `at` now: a start
    // needs them only for a fill its claims lack, yet damage in either is
    // named at every start (the readers name what they skip, this class a
    // file they cannot read).
    void read_now(std::int64_t at) {
        static_cast<void>(logged());
        static_cast<void>(journaled(at));
    }

    // The record that holds the fill, "" when none does.
    std::string holder(const PaperFill& fill) {
        const std::string key = fill_key_of(fill);
        if (logged().contains(key)) return "paper_fills.jsonl";
        if (ledger_.counted(key)) return "paper_ledger.json";
        if (settlements_.holds(key)) return "cash_settle.json";
        for (const std::int64_t at : {fill.ts_ms, clock_.now_ms()}) {
            if (journaled(at).contains(key)) return "the trade journal";
        }
        return {};
    }

private:
    const std::set<std::string>& logged() {
        if (!logged_) {
            Result<std::set<std::string>> keys = read_paper_fill_keys();
            if (!keys.ok()) log_error("PAPER", "Could not read paper_fills.jsonl for booked fills: " + keys.error());
            logged_ = keys.ok() ? std::move(keys.value()) : std::set<std::string>{};
        }
        return *logged_;
    }

    const std::set<std::string>& journaled(std::int64_t at) {
        const std::string day = journal_session_path(folder_, at, clock_);
        auto found = journaled_.find(day);
        if (found != journaled_.end()) return found->second;
        Result<std::set<std::string>> keys = records_.journaled_fills(at);
        if (!keys.ok()) log_error("ENGINE", "Could not read " + day + " for booked fills: " + keys.error());
        return journaled_.emplace(day, keys.ok() ? std::move(keys.value()) : std::set<std::string>{}).first->second;
    }

    const PaperLedger& ledger_;
    const CashSettlementBook& settlements_;
    DeskRecords& records_;
    const std::string folder_;
    const Clock& clock_;
    std::optional<std::set<std::string>> logged_;
    std::map<std::string, std::set<std::string>> journaled_;  // by day file
};

void log_paper_fill(const SymbolState& row, const PaperFill& fill) {
    log_info(row.symbol, "PAPER filled " + std::string(order_side_text(fill.side)) + " " + std::to_string(fill.qty) +
                             " id=" + fill.id + " @ " + format_fixed(fill.price, 2) +
                             " avg=" + format_fixed(row.avg_price, 2));
}

}  // namespace

FillBooks::FillBooks(FillHost& host, DeskRecords& records, SimBroker& paper, Clock& wall, std::string folder)
    : host_(host),
      records_(records),
      paper_(paper),
      wall_(wall),
      folder_(std::move(folder)),
      paper_ledger_(wall),
      day_trades_(wall),
      settlements_(wall),
      paper_booked_(wall) {}

FillBooks::~FillBooks() {
    if (!held_live_bookings_.empty()) {
        std::string orders;
        for (const LiveFillWrite& write : held_live_bookings_) {
            orders += (orders.empty() ? "" : ", ") + write.records.symbol + " " + write.records.order_id;
        }
        log_error("ENGINE", "Live fills booked without a written claim, so none of their records was written: " +
                                orders + "; a start books them afresh from the broker's record");
    }
    if (held_bookings_.empty()) return;
    std::string keys;
    for (const PaperBookingWrite& write : held_bookings_) keys += (keys.empty() ? "" : ", ") + write.key;
    log_error("PAPER", "Paper fills booked without a written claim, so none of their records was written: " + keys +
                           " (" + paper_booked_.file_problem() + "); a start books them afresh or drops them");
}

void FillBooks::restore_booked_fills() {
    const ScopedDataFolder folder_guard(folder_);
    if (const Status read = paper_booked_.read(); !read.ok()) {
        // No fill of this run could be claimed: none is made until the
        // file reads (read_paper_claims_again).
        paper_claims_unread_ = true;
        paper_.wait_for_records("paper_booked_fills.jsonl cannot be read (" + read.message() + ")");
    }
    (void)paper_ledger_.load();
    (void)settlements_.load();
    RecordedFills recorded(paper_ledger_, settlements_, records_, folder_, wall_);
    recorded.read_now(wall_.now_ms());
    (void)paper_.restore_blotter(
        [this, &recorded](const PaperFill& fill) { return paper_booked_.booked(fill) || recorded.holds(fill); });
    (void)paper_booked_.adopt_when_new(paper_.fills());
    for (const PaperFill& fill : paper_.fills()) {
        if (paper_booked_.booked(fill)) continue;
        const std::string held_by = recorded.holder(fill);
        if (held_by.empty()) {
            // Its booking wrote nothing: it is booked afresh, as the book holds it.
            log_error("PAPER", "Paper fill " + fill_key_of(fill) +
                                   " is in the paper book without its records: the desk books it now");
            continue;
        }
        paper_booked_.adopt(fill);
        log_error("PAPER", "Paper fill " + fill_key_of(fill) + " counts as booked: " + held_by +
                               " holds it, paper_booked_fills.jsonl does not");
    }
}

void FillBooks::load() {
    const ScopedDataFolder folder_guard(folder_);
    (void)day_trades_.load();
    day_trades_.check_paper_list(paper_booked_.claimed());
    (void)live_booked_.read();
    complete_claimed_paper_bookings();
    static_cast<void>(complete_live_bookings(live_booked_, day_trades_, settlements_, complete_trade_record()));
    // What still fails is tried again while the desk runs.
    records_behind_ = day_trades_.lines_unwritten() || !paper_booked_.unwritten().empty() ||
                      !live_booked_.unwritten().empty();
}

TradeRecordCompletion FillBooks::complete_trade_record() {
    return [this](const nlohmann::json& trade) { return records_.complete_trade(trade); };
}

void FillBooks::complete_claimed_paper_bookings() {
    static_cast<void>(complete_paper_bookings(paper_booked_, paper_ledger_, settlements_, complete_trade_record()));
}

void FillBooks::read_paper_claims_again() {
    if (!paper_claims_unread_) return;
    if (!paper_booked_.read_again(paper_.fills()).ok()) return;
    paper_claims_unread_ = false;
    // As a start takes the claims in. Each record is keyed by its fill: one
    // that a booking of this run wrote is not written again.
    day_trades_.check_paper_list(paper_booked_.claimed());
    complete_claimed_paper_bookings();
    log_info("PAPER", "paper_booked_fills.jsonl reads again: its claims are taken in");
    if (held_bookings_.empty()) paper_.records_written();
}

void FillBooks::queue(DeskWrite write) {
    const std::scoped_lock lock(queue_mutex_);
    queued_writes_.push_back(std::move(write));
}

void FillBooks::flush() {
    if (host_.desk_locked_by_this_thread()) return;
    const std::scoped_lock writing(write_order_mutex_);
    std::vector<DeskWrite> writes;
    host_.with_desk_locked([this, &writes] {
        const std::scoped_lock lock(queue_mutex_);
        writes.swap(queued_writes_);
    });
    if (writes.empty() && held_bookings_.empty() && held_live_bookings_.empty() && !paper_claims_unread_ &&
        !records_behind_) {
        return;
    }
    const ScopedDataFolder folder_guard(folder_);
    read_paper_claims_again();
    retry_paper_bookings();
    retry_live_bookings();
    complete_written_claims();
    // A run of row saves (a sync's, one per row) is written in one
    // transaction, in its place among the other writes: a commit per row
    // costs a disk sync each, minutes for thousands of positions.
    std::vector<SymbolState> rows;
    const auto save_rows = [this, &rows] {
        if (rows.empty()) return;
        static_cast<void>(records_.save_rows(rows));
        rows.clear();
    };
    for (DeskWrite& write : writes) {
        std::visit(
            [this, &rows, &save_rows](auto& one) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(one)>, RowSaveWrite>) {
                    rows.push_back(std::move(one.row));
                } else {
                    save_rows();
                    perform(one);
                }
            },
            write);
    }
    save_rows();
}

bool FillBooks::claim_booking(PaperBookingWrite& write) {
    if (!held_bookings_.empty()) return false;
    // A start takes a blotter line the saved book missed into the book
    // only when the desk claimed its fill: a line a mark left unwritten
    // goes before the claim, the book after it (PaperBookFilesWrite).
    // A fill whose line may be lost gets no claim: its records would name a
    // fill the blotter never holds.
    if (!paper_.write_pending_blotter().ok()) return false;
    return paper_booked_.write_claim(*write.claimed, write.records).ok();
}

void FillBooks::perform(PaperBookingWrite& write) {
    BookedFillRecords& records = write.records;
    if (write.trade && records.journal_trade.is_null()) records.journal_trade = records_.prepare_trade(*write.trade);
    // The session's day-trade count has the fill whatever its files do;
    // named by its key, a fill the paper list holds is not counted again.
    static_cast<void>(day_trades_.record_paper_fill(write.symbol, write.side, write.key, records.fills_line.ts_ms));
    if (write.claimed && !claim_booking(write)) {
        if (held_bookings_.empty()) {
            // Nothing of the fill reaches disk before its claim: not the
            // paper book, not the row. Orders wait meanwhile.
            const std::string blotter = paper_.files_problem();
            paper_.wait_for_records("the claim of paper fill " + write.key + " cannot be written (" +
                                    (paper_booked_.file_problem().empty() ? blotter : paper_booked_.file_problem()) +
                                    ")");
        }
        records_.hold_row_saves(write.symbol, true);
        held_bookings_.push_back(std::move(write));
        return;
    }
    bool written = records_.log_prepared_trade(records.journal_trade).ok();
    written = paper_fills_health_.note(append_paper_fill(records.fills_line)).ok() && written;
    if (records.ledger) {
        const PaperLedgerTrade& trade = *records.ledger;
        written = paper_ledger_.add_trade(trade.tape, trade.side, trade.strategy, trade.action, trade.pnl, write.key)
                      .ok() &&
                  written;
    }
    if (write.sale_proceeds > 0) {
        written = settlements_.add(write.cash_mode, OrderSide::sell, write.sale_proceeds, write.key,
                                   records.fills_line.ts_ms)
                      .ok() &&
                  written;
    }
    if (write.claimed && written) paper_booked_.written(*write.claimed);
    records_behind_ = records_behind_ || (write.claimed && !written);
}

void FillBooks::perform(TradeRecordWrite& write) { static_cast<void>(records_.log_trade(write.trade)); }

void FillBooks::perform(LiveFillWrite& write) {
    LiveFillRecords& records = write.records;
    if (write.trade) records.journal_trade = records_.prepare_trade(*write.trade);
    if (write_live_booking(write)) return;
    log_error(records.symbol, "The fill of order " + records.order_id +
                                  " is not booked yet: its claim could not be written, so none of its records is, "
                                  "nor the row's save; tried again at the next sync");
    records_.hold_row_saves(records.symbol, true);
    held_live_bookings_.push_back(std::move(write));
    live_bookings_waiting_.store(held_live_bookings_.size());
}

void FillBooks::retry_paper_bookings() {
    if (held_bookings_.empty()) return;
    std::vector<PaperBookingWrite> held;
    held.swap(held_bookings_);
    std::set<std::string> tickers;
    for (PaperBookingWrite& booking : held) {
        tickers.insert(booking.symbol);
        perform(booking);
    }
    release_row_saves(tickers);
    if (held_bookings_.empty()) paper_.records_written();
}

void FillBooks::retry_live_bookings() {
    if (held_live_bookings_.empty()) return;
    std::vector<LiveFillWrite> held;
    held.swap(held_live_bookings_);
    std::set<std::string> tickers;
    for (LiveFillWrite& write : held) {
        tickers.insert(write.records.symbol);
        if (!write_live_booking(write)) held_live_bookings_.push_back(std::move(write));
    }
    live_bookings_waiting_.store(held_live_bookings_.size());
    release_row_saves(tickers);
}

void FillBooks::complete_written_claims() {
    if (!records_behind_) return;
    static_cast<void>(day_trades_.write_unwritten());
    static_cast<void>(complete_paper_bookings(paper_booked_, paper_ledger_, settlements_, complete_trade_record(),
                                              CompletionRun::while_running));
    static_cast<void>(complete_live_bookings(live_booked_, day_trades_, settlements_, complete_trade_record(),
                                             CompletionRun::while_running));
    records_behind_ = day_trades_.lines_unwritten() || !paper_booked_.unwritten().empty() ||
                      !live_booked_.unwritten().empty();
}

void FillBooks::release_row_saves(const std::set<std::string>& tickers) {
    for (const std::string& ticker : tickers) {
        const bool paper_waits = std::any_of(held_bookings_.begin(), held_bookings_.end(),
                                             [&ticker](const PaperBookingWrite& write) { return write.symbol == ticker; });
        const bool live_waits =
            std::any_of(held_live_bookings_.begin(), held_live_bookings_.end(),
                        [&ticker](const LiveFillWrite& write) { return write.records.symbol == ticker; });
        if (!paper_waits && !live_waits) records_.hold_row_saves(ticker, false);
    }
}

bool FillBooks::write_live_booking(LiveFillWrite& write) {
    const LiveFillRecords& records = write.records;
    const bool claimed = !records.order_id.empty();
    if (claimed && (!held_live_bookings_.empty() || !live_booked_.write_claim(records).ok())) return false;
    bool written = true;
    if (records.day_trade_side) {
        written = day_trades_.record(records.symbol, *records.day_trade_side, true, records.ts_ms).ok() && written;
    }
    if (records.settlement > 0) {
        const std::string key = claimed ? live_fill_key(records.symbol, records.order_id) : std::string();
        written = settlements_.add(true, OrderSide::sell, records.settlement, key, records.ts_ms).ok() && written;
    }
    written = records_.log_prepared_trade(records.journal_trade).ok() && written;
    if (claimed && written) live_booked_.written(records.order_id);
    records_behind_ = records_behind_ || !written;
    return true;
}

void FillBooks::perform(EquityPeakWrite& write) { static_cast<void>(records_.save_equity_peak(write.peak)); }

void FillBooks::perform(PaperBookFilesWrite& /*write*/) { paper_.write_pending_book(); }

void FillBooks::start_reentry_cooldown(SymbolState& row, const std::string& reason, double pnl) {
    kestrune::start_reentry_cooldown(row, reason, pnl, host_.reentry_cooldown(), wall_.now_ms());
}

void FillBooks::book_live_fill(const SymbolState& row, const SyncFill& fill, bool cash_mode) {
    // A restart that finds the row as it stood before a booking reads the
    // order's fill again: its records are written, or completed at the start.
    if (!fill.order_id.empty() && !live_booked_.reserve(fill.order_id)) {
        log_info(row.symbol, "The fill of order " + fill.order_id + " was booked before — its records stand");
        return;
    }
    LiveFillWrite write;
    LiveFillRecords& records = write.records;
    records.order_id = fill.order_id;
    records.symbol = row.symbol;
    records.ts_ms = wall_.now_ms();
    records.day_trade_side = fill.day_trade_side;
    records.settlement = cash_mode ? fill.settlement : 0.0;
    write.trade = fill_trade_event(FillInput{row, order_side_text(fill.side), fill.quantity, fill.price, row.day_entry,
                                             fill.reason, fill.entry_price, 0, 0, false, records.ts_ms});
    queue(std::move(write));
    flush();
}

void FillBooks::book_paper_fill(SymbolState& row, OrderSide side, std::int32_t qty, double price, double atr,
                                const std::string& reason, std::int64_t fill_ms) {
    PaperFillEvent event;
    event.side = side;
    event.qty = qty;
    event.price = price;
    event.atr = atr;
    event.reason = reason;
    event.ts_ms = fill_ms;
    book_paper_event(row, event, true, true, nullptr);
}

void FillBooks::book_paper_event(SymbolState& row, const PaperFillEvent& event, bool settles_pending, bool latest,
                                 const PaperFill* claimed) {
    const ScopedDataFolder folder_guard(folder_);
    PaperBookingInputs inputs;
    inputs.after = {paper_.position_qty(row.symbol), paper_.position_avg(row.symbol)};
    if (!latest) {
        // Later fills of the ticker (two stops one mark fired) are in the
        // paper position already: this fill's own position follows from the
        // row's by the paper broker's rule.
        const PaperHolding before{row.side == 2 ? -std::int64_t{row.qty} : std::int64_t{row.qty}, row.avg_price};
        if (const Result<PaperFillEffect> effect = apply_paper_fill(before, event.side, event.qty, event.price);
            effect.ok()) {
            inputs.after = effect->after;
        }
    }
    inputs.now_ms = wall_.now_ms();
    inputs.settles_pending = settles_pending;
    // Read in place: the views are immutable and outlive the booking.
    const std::shared_ptr<const SettingsViews> views = host_.settings_views();
    inputs.book = &views->book(paper_booking_book(row.day_entry, inputs.after.shares < 0)).settings;
    inputs.cooldown = {views->desk.symbol_reentry_cooldown_min, views->desk.symbol_one_shot_after_stop};
    const bool cash_mode = views->desk.cash_account;
    // The journal reads the lot as it stood before an exit closed it.
    const bool exit_fill = !is_opening_side(event.side);
    if (claimed != nullptr && exit_fill && !(row.avg_price > 0) && row.qty == 0 && claimed->qty > 0) {
        // A row rebuilt from the paper book at a start already holds what the
        // exit left: the book's own P&L of the fill gives the average it
        // closed against, so the ledger and the journal still see the trade.
        const double per_share = claimed->pnl / claimed->qty;
        const bool cover = claimed->side == OrderSide::buy_to_cover;
        row.avg_price = cover ? claimed->price + per_share : claimed->price - per_share;
        row.side = cover ? 2 : 1;
    }
    const bool day = row.day_entry;
    const double entry_before = exit_fill ? row.avg_price : 0;
    const double risk_before = exit_fill ? row.initial_risk : 0;
    const double decision_price = exit_fill ? row.exit_decision_px : row.entry_decision_px;
    const bool manual = row.manual_entry || row.pending_manual;
    PaperBookingRecords records = book_paper_fill_row(row, event, inputs);
    PaperBookingWrite write;
    write.trade = fill_trade_event(FillInput{row, order_side_text(event.side), event.qty, event.price, day,
                                             event.reason, entry_before, risk_before, decision_price, manual,
                                             wall_.now_ms()});
    // The claim carries the records, each keyed by the fill (the journal's
    // by its line): a kill before the last of them is written leaves the
    // claim, and the next start writes what is missing.
    if (claimed != nullptr) {
        write.key = fill_key_of(*claimed);
        records.fills_line.fill_id = claimed->blotter_id.empty() ? claimed->id : claimed->blotter_id;
        records.fills_line.ts_ms = claimed->ts_ms;
        write.claimed = *claimed;
        if (write.trade) write.trade->fill_key = write.key;
    }
    write.records = BookedFillRecords{records.fills_line, records.ledger,
                                      cash_mode ? records.settlement_proceeds : 0.0, nlohmann::json()};
    write.sale_proceeds = records.settlement_proceeds;
    write.cash_mode = cash_mode;
    write.symbol = row.symbol;
    write.side = event.side;
    queue(std::move(write));
    if (records.mark_price > 0) mark_paper_book(row, records.mark_price);
    host_.refresh_balances(records.balances_note);
    flush();
}

bool FillBooks::book_paper_fill_once(SymbolState& row, const PaperFill& fill, double atr, bool settles_pending) {
    if (!paper_booked_.reserve(fill)) return false;
    book_paper_event(row, event_of(fill, atr), settles_pending, paper_.newest_of_ticker(fill), &fill);
    return true;
}

void FillBooks::mark_paper_book(SymbolState& row, double price) {
    // A booking marks the book with the desk's lock held (the quote's
    // booking does): the stops the mark fires wait to write the paper
    // book's files until the desk writes, after the lock, each fill's
    // blotter line and the book around its claim.
    const std::vector<PaperFill> fired = paper_.mark(row.symbol, price, BookWrites::later);
    if (fired.empty()) return;
    for (const PaperFill& fill : fired) {
        if (book_paper_fill_once(row, fill, 0, false)) {
            log_info(row.symbol, "PAPER " + fill.reason + " filled " + std::string(order_side_text(fill.side)) + " " +
                                     std::to_string(fill.qty) + " @ " + format_fixed(fill.price, 2));
        }
    }
    queue(PaperBookFilesWrite{});
    flush();
}

void FillBooks::sync_paper_fill(SymbolState& row, double atr) {
    if (host_.live_trading()) return;
    const ScopedDataFolder folder_guard(folder_);
    if (!row.pending_order_id.empty()) {
        const std::string order_id = row.pending_order_id;
        const std::optional<PaperFill> fill = paper_.find_fill(order_id, row.symbol);
        if (fill && !paper_booked_.booked(*fill)) {
            const bool opening = is_opening_side(fill->side);
            if (opening) host_.note_entry_time(wall_.now_ms());
            if (book_paper_fill_once(row, *fill, atr, true)) {
                if (opening) {
                    row.planned_buy_limit = 0;
                    row.planned_buy_qty = 0;
                }
                log_paper_fill(row, *fill);
            }
        } else if (fill) {
            // Booked already (by a mark, or before a restart): only the wait ends.
            end_paper_wait(row, true);
        }
    }
    // Resting stops and targets that a mark or a quote filled, and a fill
    // whose resting id a restart dropped, book here once each.
    for (const PaperFill& fill : paper_.fills_of(row.symbol)) {
        if (paper_booked_.booked(fill)) continue;
        const bool settles = fill.resting_id.empty() && !row.pending_order_id.empty() &&
                             row.pending_side == fill.side && !paper_.has_resting(row.pending_order_id);
        if (book_paper_fill_once(row, fill, atr, settles)) log_paper_fill(row, fill);
    }
    if (!row.pending_order_id.empty() && !paper_.has_resting(row.pending_order_id) &&
        !paper_.find_fill(row.pending_order_id, row.symbol)) {
        log_info(row.symbol, "Paper order " + row.pending_order_id +
                                 " is no longer in the paper book \u2014 the row stops waiting on it");
        end_paper_wait(row, false);
    }
}

void FillBooks::apply_paper_quote(const std::string& ticker, const Quote& quote, double price) {
    // A resting limit the quote reaches and a resting stop the mark crosses
    // fill here, and are booked here, as a fill at placement is: the pass
    // may stop short of its paper step (too few bars to score), and the row
    // would go on waiting on an order the book has filled, or a stop the
    // price went through would not fire until the bars came.
    bool filled = !paper_.update_quote(ticker, quote.bid, quote.ask, quote.last).empty();
    // The stops the mark fires wait to write the book until their claims
    // are written (PaperBookFilesWrite), as a pass's mark does.
    if (price > 0) filled = !paper_.mark(ticker, price, BookWrites::later).empty() || filled;
    if (!filled) return;
    // Under the pass's desk operations lock, as the sync books under its
    // own: the row is booked where it stands, before the pass copies it.
    // Its files are written once the desk's lock is let go, the row's save
    // last.
    host_.with_row_locked(ticker, [this](SymbolState& row) {
        sync_paper_fill(row, 0);
        queue(RowSaveWrite{row});
    });
    queue(PaperBookFilesWrite{});
    flush();
}

void FillBooks::journal_fill(const SymbolState& row, OrderSide side, std::int32_t quantity, double price, bool day,
                             const std::string& note, double entry_price, double initial_risk, double decision_price,
                             bool manual) {
    const FillInput fill{row,  order_side_text(side), quantity,     price,          day,
                         note, entry_price,           initial_risk, decision_price, manual,
                         wall_.now_ms()};
    std::optional<TradeEvent> event = fill_trade_event(fill);
    if (!event) return;
    // Written as made, once the desk's lock is let go: the JSON form is
    // only for a paper booking, which keeps it with its claim.
    queue(TradeRecordWrite{std::move(*event)});
    flush();
}

std::optional<TradeEvent> FillBooks::fill_trade_event(const FillInput& fill) {
    HostFillDesk desk(host_);
    return make_fill_trade_event(fill, desk);
}

bool FillBooks::booked(const PaperFill& fill) const { return paper_booked_.booked(fill); }

std::vector<BookedFill> FillBooks::unwritten_bookings() const { return paper_booked_.unwritten(); }

std::set<std::string> FillBooks::unbooked_tickers() const {
    return paper_.tickers_with_fill([this](const PaperFill& fill) { return !paper_booked_.booked(fill); });
}

std::int32_t FillBooks::day_trades_used(bool live) const { return day_trades_.day_trades_used(live); }

bool FillBooks::day_trade_history_known(bool live) const {
    // A live fill waiting for its claim is missing from the count.
    return day_trades_.history_known(live) && !(live && live_bookings_waiting_.load() > 0);
}

std::vector<DayTradeRecord> FillBooks::day_trades(bool live) const { return day_trades_.records(live); }

std::vector<CashSettlement> FillBooks::pending_settlements() const { return settlements_.pending(); }

bool FillBooks::settlements_known() const { return settlements_.settlements_known(); }

std::optional<double> FillBooks::unsettled_cash() const {
    if (!settlements_.settlements_known()) return std::nullopt;
    return settlements_.unsettled_cash();
}

double FillBooks::settled_cash(const AccountBalances& broker, bool live) const {
    return settlements_.settled_cash(broker, live);
}

std::vector<PaperLedgerRow> FillBooks::ledger_rows() const { return paper_ledger_.rows(); }

void FillBooks::restart_paper() {
    static_cast<void>(paper_ledger_.clear());
    day_trades_.clear_paper();
    // The fresh book numbers its fills from the start again: fills of the
    // old book must not make new ones look booked.
    static_cast<void>(paper_booked_.clear());
}

}  // namespace kestrune
