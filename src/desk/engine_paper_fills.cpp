#include <vector>

#include <nlohmann/json.hpp>

#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/number_text.h"
#include "journal/fill_trade_event.h"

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

}  // namespace

void Engine::start_reentry_cooldown(SymbolState& row, const std::string& reason, double pnl) {
    CooldownSettings settings;
    {
        const EngineLock lock(mutex);
        const SettingsRecord& desk = settings_component.views()->desk;
        settings.cooldown_min = desk.symbol_reentry_cooldown_min;
        settings.one_shot_after_stop = desk.symbol_one_shot_after_stop;
    }
    kestrune::start_reentry_cooldown(row, reason, pnl, settings, wall.now_ms());
}

void Engine::book_paper_fill(SymbolState& row, OrderSide side, std::int32_t qty, double price, double atr,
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

void Engine::book_paper_event(SymbolState& row, const PaperFillEvent& event, bool settles_pending, bool latest,
                              const PaperFill* claimed) {
    const ScopedDataFolder folder_guard(desk_folder);
    PaperBookingInputs inputs;
    inputs.after = {paper.position_qty(row.symbol), paper.position_avg(row.symbol)};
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
    inputs.now_ms = wall.now_ms();
    inputs.settles_pending = settles_pending;
    // Read in place: the views are immutable and outlive the booking.
    const std::shared_ptr<const SettingsViews> views = settings_views();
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
    write.trade = fill_trade_event(FillInput{row, order_side_text(event.side), event.qty, event.price, day, event.reason,
                                             entry_before, risk_before, decision_price, manual, wall.now_ms()});
    // The claim carries the records, each keyed by the fill (the journal's
    // by its line): a kill before the last of them is written leaves the
    // claim, and the next start writes what is missing.
    if (claimed != nullptr) {
        const std::string& id = claimed->blotter_id.empty() ? claimed->id : claimed->blotter_id;
        write.key = paper_fill_key_text(claimed->symbol, id, claimed->ts_ms);
        records.fills_line.fill_id = id;
        records.fills_line.ts_ms = claimed->ts_ms;
        write.claimed = *claimed;
    }
    write.records = BookedFillRecords{records.fills_line, records.ledger,
                                      cash_mode ? records.settlement_proceeds : 0.0, nlohmann::json()};
    write.sale_proceeds = records.settlement_proceeds;
    write.cash_mode = cash_mode;
    write.symbol = row.symbol;
    write.side = event.side;
    queue_write(std::move(write));
    if (records.mark_price > 0) mark_paper_book(row, records.mark_price);
    static_cast<void>(refresh_balances(records.balances_note));
    flush_desk_writes();
}

bool Engine::book_paper_fill_once(SymbolState& row, const PaperFill& fill, double atr, bool settles_pending) {
    if (!paper_booked.reserve(fill)) return false;
    book_paper_event(row, event_of(fill, atr), settles_pending, paper.newest_of_ticker(fill), &fill);
    return true;
}

void Engine::mark_paper_book(SymbolState& row, double price) {
    // A booking marks the book with Engine::mutex held (the quote's booking
    // does): the stops the mark fires wait to write the paper book's files
    // until the desk writes, after the lock, each fill's blotter line and
    // the book around its claim.
    const std::vector<PaperFill> fired = paper.mark(row.symbol, price, BookWrites::later);
    if (fired.empty()) return;
    for (const PaperFill& fill : fired) {
        if (book_paper_fill_once(row, fill, 0, false)) {
            log_info(row.symbol, "PAPER " + fill.reason + " filled " + std::string(order_side_text(fill.side)) + " " +
                                     std::to_string(fill.qty) + " @ " + format_fixed(fill.price, 2));
        }
    }
    queue_write(PaperBookFilesWrite{});
    flush_desk_writes();
}

void Engine::sync_paper_fill(SymbolState& row, double atr) {
    if (live_trading()) return;
    const ScopedDataFolder folder_guard(desk_folder);
    if (!row.pending_order_id.empty()) {
        const std::string order_id = row.pending_order_id;
        const std::optional<PaperFill> fill = paper.find_fill(order_id, row.symbol);
        if (fill && !paper_booked.booked(*fill)) {
            const bool opening = is_opening_side(fill->side);
            if (opening) note_entry_time(wall.now_ms());
            if (book_paper_fill_once(row, *fill, atr, true)) {
                if (opening) {
                    row.planned_buy_limit = 0;
                    row.planned_buy_qty = 0;
                }
                log_info(row.symbol, "PAPER filled " + std::string(order_side_text(fill->side)) + " " +
                                         std::to_string(fill->qty) + " id=" + fill->id + " @ " +
                                         format_fixed(fill->price, 2) + " avg=" + format_fixed(row.avg_price, 2));
            }
        } else if (fill) {
            // Booked already (by a mark, or before a restart): only the wait ends.
            end_paper_wait(row, true);
        }
    }
    // Resting stops and targets that a mark or a quote filled, and a fill
    // whose resting id a restart dropped, book here once each.
    for (const PaperFill& fill : paper.fills_of(row.symbol)) {
        if (paper_booked.booked(fill)) continue;
        const bool settles = fill.resting_id.empty() && !row.pending_order_id.empty() &&
                             row.pending_side == fill.side && !paper.has_resting(row.pending_order_id);
        if (book_paper_fill_once(row, fill, atr, settles)) {
            log_info(row.symbol, "PAPER filled " + std::string(order_side_text(fill.side)) + " " +
                                     std::to_string(fill.qty) + " id=" + fill.id + " @ " +
                                     format_fixed(fill.price, 2) + " avg=" + format_fixed(row.avg_price, 2));
        }
    }
    if (!row.pending_order_id.empty() && !paper.has_resting(row.pending_order_id) &&
        !paper.find_fill(row.pending_order_id, row.symbol)) {
        log_info(row.symbol, "Paper order " + row.pending_order_id +
                                 " is no longer in the paper book \u2014 the row stops waiting on it");
        end_paper_wait(row, false);
    }
}

}  // namespace kestrune
