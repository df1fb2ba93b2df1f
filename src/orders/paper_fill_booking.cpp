/*
 * Applies one paper fill to a symbol's row and gathers the records the caller has to write
 * elsewhere; nothing here touches a file. The booking first reads the row as it stood before the
 * fill, for the log line, the P&L and the cooldown. It then takes over the broker's position and
 * either seeds an entry's stop, target and peak or resets a row that has gone flat. That order
 * matters, because the later steps overwrite what the earlier ones read.
 */
#include "orders/paper_fill_booking.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "desk_core/exit_classes.h"

namespace kestrune {
namespace {

// NaN and infinity fail as well as 0 and below, so a price that is unknown in any form falls
// through to the next choice.
bool above_zero(double value) { return std::isfinite(value) && value > 0; }

// The price an opening or closing fill is measured against.
double booking_reference_price(const SymbolState& row, bool opening) {
    // Example for an exit: with no exit_decision_px and a pending limit of 10.50, the reference is
    // 10.50. The last choice in each chain is returned unchecked, so 0 can come out.
    if (opening) return above_zero(row.pending_limit_price) ? row.pending_limit_price : row.planned_buy_limit;
    if (above_zero(row.exit_decision_px)) return row.exit_decision_px;
    if (above_zero(row.pending_limit_price)) return row.pending_limit_price;
    return above_zero(row.resting_target_price) ? row.resting_target_price : row.resting_stop_price;
}

std::string booking_strategy(const SymbolState& row) {
    if (!row.entry_lead.empty()) return row.entry_lead;
    return row.strategy.empty() ? std::string("Standard") : row.strategy;
}

// A fill of one of the row's resting orders takes that order off the row,
// with the pair it belonged to.
void forget_resting_order(SymbolState& row, const std::string& resting_id) {
    // The slot is looked up before forget_filled empties it; an id that matches no slot leaves the
    // row alone.
    const std::optional<RestingSlot> slot = row.resting_slot_of(resting_id);
    if (!slot) return;
    if (*slot == RestingSlot::target) row.scaled_out = true;
    row.forget_filled(*slot);
}

// Needs the row after set_position, since avg_price must already include this fill. held_before
// tells an add from a fresh entry: an add keeps the entry time and the scaled_out and
// permission_be flags.
void seed_entry(SymbolState& row, const PaperFillEvent& fill, const PaperBookingInputs& in, bool held_before,
                std::int64_t now_ms) {
    row.init_stop_and_target(fill.atr, *in.book, row.day_entry);
    row.seed_risk_and_target(fill.atr, *in.book);
    if (!held_before && is_anchor_exit_rule(row.exit_rule) && (row.exit_rule == "lose_anchor" || row.day_entry)) {
        row.anchor_below_since_ms = 0;
        row.anchor_exit_basis_stop = 0;
        static_cast<void>(row.anchor_basis_stop());
    }
    if (fill.side == OrderSide::buy) {
        row.peak_price = std::max(row.avg_price, row.peak_price);
        if (!held_before) {
            row.scaled_out = false;
            row.permission_be = false;
            row.entry_ts_ms = now_ms;
        }
        // Comes after the seeding above so that the manual stop replaces the computed one, and the
        // target is cleared.
        if (row.manual_entry) {
            row.stop_price = row.manual_stop;
            row.target_price = 0;
            row.exit_rule = "manual";
        }
    } else if (fill.side == OrderSide::sell_short) {
        if (held_before) {
            // For a short the peak is the lowest price: average 20 and peak 19 keep 19. A peak of
            // 0 means none yet; taking the minimum with it would pin the peak at 0.
            row.peak_price = row.peak_price > 0 ? std::min(row.avg_price, row.peak_price) : row.avg_price;
        } else {
            row.peak_price = row.avg_price;
            row.scaled_out = false;
            row.permission_be = false;
            row.entry_ts_ms = now_ms;
        }
    }
}

}  // namespace

// The side is the one held after the fill, since a row that was flat has no side of its own yet.
BookKind paper_booking_book(bool day_entry, bool short_after) {
    if (day_entry) return short_after ? BookKind::day_short : BookKind::day_long;
    return short_after ? BookKind::swing_short : BookKind::swing_long;
}

PaperBookingRecords book_paper_fill_row(SymbolState& row, const PaperFillEvent& fill, const PaperBookingInputs& in) {
    const std::int64_t now_ms = in.now_ms;
    const std::int64_t fill_ms = fill.ts_ms > 0 ? fill.ts_ms : now_ms;
    const bool opening = is_opening_side(fill.side);
    // Taken before set_position replaces quantity, side and average; the P&L and the entry tests
    // below need the old values.
    const bool held_before = row.qty > 0;
    const bool short_before = row.side == 2;
    const double avg_before = row.avg_price;
    // The fill's side is tested too because a short opened from flat finds the row not yet marked
    // short.
    const std::string side_text = fill.side == OrderSide::sell_short || short_before ? "short" : "long";
    const std::string reason = fill.reason;

    PaperBookingRecords out;
    out.fills_line.symbol = row.symbol;
    out.fills_line.book = (row.day_entry ? "day_" : "swing_") + side_text;
    out.fills_line.side = side_text;
    out.fills_line.strategy = booking_strategy(row);
    out.fills_line.role = opening ? "entry" : "exit";
    out.fills_line.quantity = fill.qty;
    out.fills_line.fill_price = fill.price;
    out.fills_line.reference_price = booking_reference_price(row, opening);
    out.fills_line.ts_ms = fill_ms;

    // Only an entry from flat starts a new P&L sum and counts as a buy; adding to a position does
    // neither.
    if (opening && !held_before) {
        row.realized_pnl = 0;
        ++row.session_buy_count;
    }
    // Without a known average there is no P&L to work out, so the exit gets no ledger trade and
    // starts no cooldown.
    if (!opening && above_zero(avg_before)) {
        double pnl = 0;
        if (fill.qty >= 1 && above_zero(fill.price)) {
            // Example: 100 shares with an average of 10.00 closed at 10.50 give +50 for a long and
            // -50 for a short.
            pnl = (short_before ? avg_before - fill.price : fill.price - avg_before) * fill.qty;
        }
        row.realized_pnl += pnl;
        out.pnl = pnl;
        out.ledger = PaperLedgerTrade{row.day_entry ? "day" : "swing", short_before ? "short" : "long",
                                      booking_strategy(row), row.entry_action.empty() ? "BUY" : row.entry_action, pnl};
        start_reentry_cooldown(row, reason, pnl, in.cooldown, now_ms);
    }

    // Position and average come from the broker's holding, not from arithmetic on the fill, so the
    // row cannot drift from it.
    row.set_position(in.after.shares, in.after.avg);
    row.holding = in.after.shares != 0;
    if (in.settles_pending) row.settle("filled");
    forget_resting_order(row, fill.resting_id);
    row.last_fill_price = fill.price;

    if (row.qty > 0) {
        if (opening) seed_entry(row, fill, in, held_before, now_ms);
    } else {
        // Reached only when nothing is left, so a partial exit does not count as a round trip.
        if (fill.side == OrderSide::sell || fill.side == OrderSide::buy_to_cover) ++row.session_round_trips;
        row.reset_to_flat();
        row.planned_buy_limit = 0;
        row.planned_buy_qty = 0;
    }
    // Only a sell yields proceeds, before any costs: 100 shares at 10.50 give 1050. Covering a
    // short leaves this at 0.
    if (fill.side == OrderSide::sell && fill.qty > 0 && above_zero(fill.price)) {
        out.settlement_proceeds = fill.qty * fill.price;
    }
    row.drop_manual_when_idle();
    out.mark_price = above_zero(row.last_fill_price) ? row.last_fill_price : 0;
    out.balances_note = opening ? "after confirmed entry" : "after confirmed exit";
    return out;
}

// Changes neither position nor P&L and returns no records, so a fill booked earlier is not counted
// a second time.
void end_paper_wait(SymbolState& row, bool filled) {
    if (filled) {
        row.settle("filled");
    } else {
        row.settle_dead("");
    }
    row.drop_manual_when_idle();
}

}  // namespace kestrune
