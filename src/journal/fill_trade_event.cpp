/*
 * Builds the journal's trade record from one fill, the symbol's row and the desk's snapshot of a
 * book. The order side is read first, since whether the fill is an exit and whether it is short
 * steer most later choices. Several members prefer what the row recorded at entry and fall back to
 * its current values. The steps build on each other: entry price, then initial risk, then realized
 * R, and the reasons must be copied before they are searched.
 */
#include "journal/fill_trade_event.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune {
namespace {

struct FillKind {
    bool exit = false;
    bool is_short = false;
};

// The three sides named here are special; everything else, "buy" included, counts as a long entry.
FillKind fill_kind(std::string_view order_side) {
    if (order_side == "sell_short") return {false, true};
    if (order_side == "buy_to_cover") return {true, true};
    if (order_side == "sell") return {true, false};
    return {false, false};
}

// A manual entry marks the whole trade, so its exit reads "manual" too. Otherwise an exit goes by
// the start of its note and an entry by the row's pending flag.
std::string fill_origin(const FillInput& fill, bool exit) {
    if (fill.manual || fill.row.manual_entry) return "manual";
    if (exit) return fill.note.starts_with("manual") ? "manual" : "bot";
    return fill.row.pending_manual ? "manual" : "bot";
}

// The book recorded at entry wins, so an exit is filed under the book that opened the position
// even if the fill's day flag differs.
std::string fill_book(const FillInput& fill, bool is_short) {
    if (!fill.row.entry_book.empty()) return fill.row.entry_book;
    if (fill.day) return is_short ? "day_short" : "day_long";
    return is_short ? "swing_short" : "swing_long";
}

// The settings come from swing_short for every short: the day short book's
// own record does not price the journal's snapshot.
BookKind fill_settings_book(bool day, bool is_short) {
    if (is_short) return BookKind::swing_short;
    return day ? BookKind::day_long : BookKind::swing_long;
}

// The risk is a price distance, taken from the fill, then from the row, then for entries only from
// the stop. An exit can thus end with 0, and then no realized R is worked out.
double fill_initial_risk(const FillInput& fill, bool exit, double entry_px) {
    if (fill.initial_risk > 0) return fill.initial_risk;
    double risk = fill.row.initial_risk;
    if (!exit && !(risk > 0)) {
        const double base = entry_px > 0 ? entry_px : fill.price;
        // The absolute value serves both directions: an entry at 50 gives 2 with a long stop at 48
        // or a short stop at 52.
        if (fill.row.stop_price > 0 && base > 0) risk = std::fabs(base - fill.row.stop_price);
    }
    return risk;
}

// Positive when the fill came out worse than the price decided on.
double fill_decision_slip_bps(std::string_view order_side, double price, double decision_price) {
    // Written as a negated test so that a price that is not a number also ends here, before the
    // division.
    if (!(decision_price > 0)) return 0;
    const bool buys = order_side == "buy" || order_side == "buy_to_cover";
    // With 100 decided, a buy at 100.05 gives 5 and a sell at 100.05 gives -5.
    return (buys ? price - decision_price : decision_price - price) / decision_price * 10'000;
}

// The exit reason, order style and trail mode the fill's reasons tell.
void read_fill_reasons(TradeEvent& event, bool exit) {
    for (const std::string& reason : event.reasons) {
        // The first matching reason wins, and only when the caller has not set an exit reason
        // already.
        if (event.exit_reason.empty() && reason.starts_with("EXIT")) event.exit_reason = reason;
        if (reason.find("joining the near side") != std::string::npos) event.order_style = "join";
        if (reason.find("trail tightened") != std::string::npos || reason.find("0.75 ATR") != std::string::npos) {
            event.trail_mode = "fib_0.75";
        }
    }
    // An entry without a matching reason gets an order style but no trail mode; an exit gets a
    // trail mode but no order style.
    if (event.order_style.empty() && !exit) event.order_style = "cross";
    if (event.trail_mode.empty() && exit) event.trail_mode = "base";
}

}  // namespace

std::optional<TradeEvent> make_fill_trade_event(const FillInput& fill, FillDesk& desk) {
    const SymbolState& row = fill.row;
    // The negated price test also refuses a price that is not a number.
    if (row.symbol.empty() || fill.order_side.empty() || fill.quantity < 1 || !(fill.price > 0)) return std::nullopt;
    const FillKind kind = fill_kind(fill.order_side);
    const CommitteeVerdict& verdict = row.verdict;
    // Members are moved out of this snapshot below, so each must be read before its own move.
    FillBookSnapshot book = desk.snapshot(fill_settings_book(fill.day, kind.is_short));

    TradeEvent event;
    event.event = kind.exit ? "exit" : "entry";
    event.side = kind.is_short ? "short" : "long";
    event.origin = fill_origin(fill, kind.exit);
    event.symbol = row.symbol;
    event.order_side = fill.order_side;
    event.quantity = fill.quantity;
    event.price = fill.price;
    event.ts_ms = fill.now_ms;
    event.score = row.entry_score > 0 ? row.entry_score : row.last_score;
    event.strategy = row.entry_strategy.empty() ? row.strategy : row.entry_strategy;
    // Tests the entry strategy, not the value: a signed S of 0 or below is valid and cannot show
    // that nothing was recorded.
    event.signed_s = row.entry_strategy.empty() ? verdict.signed_s : row.entry_signed_s;
    event.reasons = row.reasons;
    event.book = fill_book(fill, kind.is_short);
    const IndicatorSnapshot& tape = fill.day ? row.snapshots[1] : row.snapshots[3];
    event.rvol = tape.rvol;
    event.rsi = tape.rsi;
    event.stop_price = row.stop_price;
    event.regime = std::move(book.regime);
    event.tape = std::move(book.regime_class);
    event.held_tape = row.entry_regime_class.empty() ? "TRANSITION" : row.entry_regime_class;
    event.flow_v = row.entry_flow_label.empty() ? verdict.flow_label : row.entry_flow_label;
    // Any negative count becomes -1, while 0 stays 0.
    event.et_minutes_from_open = std::max(row.entry_minutes_from_open, -1);
    // These values come from the row's current verdict, on exits as well, unlike the score and
    // signed S above.
    event.momentum = verdict.momentum;
    event.trend = verdict.trend;
    event.volatility = verdict.volatility;
    event.flow = verdict.flow;
    event.pattern = verdict.pattern;
    event.structure = verdict.structure;
    event.macro = verdict.macro;
    event.bloc_agree = verdict.bloc_agree;
    event.slippage_bps = book.settings.slippage_bps;
    // In price units: 5 basis points at a price of 200 give 0.10. A negative setting counts as 0
    // here but stays as it is in slippage_bps.
    event.planned_slip = std::max(event.slippage_bps, 0.0) * fill.price / 10'000;
    event.entry_px = fill.entry_price > 0 ? fill.entry_price : row.avg_price;
    event.initial_risk = fill_initial_risk(fill, kind.exit, event.entry_px);
    if (kind.exit && event.initial_risk > 0 && event.entry_px > 0) {
        // A long from 50 with a risk of 2 that leaves at 53 gives 3 / 2 = 1.5; a short with the
        // same numbers gives -1.5.
        const double move = kind.is_short ? event.entry_px - fill.price : fill.price - event.entry_px;
        event.realized_r = move / event.initial_risk;
    }
    // Without a price from the fill, the row's own decision price for that side of the trade is
    // used.
    event.decision_price = fill.decision_price > 0 ? fill.decision_price
                           : kind.exit             ? row.exit_decision_px
                                                   : row.entry_decision_px;
    event.decision_slip_bps = fill_decision_slip_bps(fill.order_side, fill.price, event.decision_price);
    // The note comes first, then the row's last exit reason; read_fill_reasons looks for an "EXIT"
    // reason only if both are empty, so it must run after them.
    if (kind.exit) event.exit_reason = fill.note;
    if (event.exit_reason.empty()) event.exit_reason = row.last_exit_reason;
    read_fill_reasons(event, kind.exit);
    // Moved last, because slippage_bps is read from these settings above.
    event.settings = std::move(book.settings);
    return event;
}

}  // namespace kestrune
