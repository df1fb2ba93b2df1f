// Sending what the exit branch decided, and the branch of a position the
// trader opened by hand, where only the trader's stop is watched.

#include <algorithm>
#include <cmath>
#include <string>

#include "desk/position_exits.h"
#include "desk/position_exits_internal.h"
#include "desk_core/exit_limit.h"
#include "desk_core/quote_prices.h"
#include "desk_core/session_rules.h"
#include "desk_core/stop_rules.h"
#include "foundation/log.h"
#include "foundation/text/number_text.h"
#include "market/order_side.h"
#include "orders/gtc_protection.h"

namespace kestrune {
namespace {

// Gives, for example, the start text, the order id and then "(working)"; the brackets are left out
// when no status is known.
std::string frozen_line(const SymbolState& row, const char* start) {
    std::string line = start + row.pending_order_id;
    if (!row.pending_status.empty()) line += " (" + row.pending_status + ")";
    return line;
}

}  // namespace

void PositionExits::exit_branch(SymbolPassWork& work) {
    SymbolState& row = work.row;
    if (row.manual_entry) {
        manual_position(work);
        return;
    }
    // One ExitWork serves both calls, so the order is sent with the price and tolerance the
    // decision was made on.
    ExitWork exit;
    const ExitDecision decision = bot_exit_decision(work, exit);
    execute_exit(work, exit, decision);
}

// A chain of gates where the first match ends the pass with a reason on the row. An order already
// pending comes first, then an open protection window, then resting orders that already cover the
// sale, and only a decision that passes everything reaches send_exit.
void PositionExits::execute_exit(SymbolPassWork& work, const ExitWork& exit, const ExitDecision& decision) {
    SymbolState& row = work.row;
    const std::int32_t shares = decision.shares;
    // The side is optional and is tested before it is read. A pending opening order does not count
    // as an exit, so it never starts the fallback.
    const bool exit_pending = row.pending_side && !is_opening_side(*row.pending_side) && row.has_pending_order();
    if (row.exit_protect_since_ms > 0 || exit_pending) exit_with_fallback(row, work.price);
    // Read again after the fallback, which may have cancelled the pending exit or sent a market
    // order.
    if (row.has_pending_order()) {
        row.reasons.push_back(frozen_line(row, "Ticker frozen until fill "));
        return;
    }
    // With the window open and no order pending, a new decision is not sent, so it cannot compete
    // with the fallback that is still timed.
    if (row.exit_protect_since_ms > 0) {
        row.reasons.emplace_back("Exit protection window \u2014 the resting stop stays until the market fallback");
        return;
    }
    // Selling here as well could sell the same shares twice, once by the resting stop and once by
    // this exit.
    if (shares > 0 && row.stop_covered_by_resting(decision.reason, shares)) {
        row.reasons.emplace_back("Trail hit \u2014 GTC stop at the broker covers, no second sell");
        return;
    }
    if (shares > 0 && row.target_covered_by_resting(decision.reason, shares)) {
        row.reasons.emplace_back("Target hit \u2014 GTC limit at the broker takes the scale-out");
        return;
    }
    if (!row.holds_clean_position() || shares < 1) {
        if (row.scaled_out) {
            row.reasons.emplace_back("Runner: trail until the wave rolls over");
        } else {
            const double rsi = work.lead_eval().tape.trigger.rsi;
            // The extreme depends on the side: an RSI of 30 or less for a short, 70 or more for a
            // long. It only adds a note and decides nothing.
            const bool extended = row.side == 2 ? rsi <= 30 : rsi >= 70;
            if (extended) row.reasons.emplace_back("Extended \u2014 riding, not dumping");
        }
        return;
    }
    const bool live = work.views->desk.live_trading;
    const SameDayExit same_day{
        row.entry_ts_ms, work.now_ms, decision.reason, row.side, exit.price, row.avg_price, row.stop_price};
    // The decision's reason, the exit price and the stop all go into this test, so the same-day
    // hold can tell a profit take from a stop.
    if (pdt_holds_exit(work.views->desk.enable_pdt_protection, same_day)) {
        // Where no stop rests (paper, or one not rested yet) the desk's own
        // pass is the stop: the hold never covers a price at or through it.
        row.reasons.emplace_back(exit_moves::stop_rests(row)
                                     ? "PDT protection: same-day profit take held \u2014 stop still rests; runner "
                                       "overnight"
                                     : "PDT protection: same-day profit take held \u2014 the stop is watched every "
                                       "pass; runner overnight");
    } else if (live && !work.quote_fresh) {
        // Only live trading waits for a fresh quote; on paper an old quote passes on to the next
        // gates.
        row.reasons.emplace_back("Quote is older than 15 seconds \u2014 exit waits");
    } else if (!work.market_open) {
        work.pass_code = "exit_market_closed";
        if (!live) {
            row.reasons.emplace_back(
                "Paper exit held \u2014 market closed (same as live; the stop is re-checked at the open)");
        } else {
            row.reasons.emplace_back(exit_moves::stop_rests(row)
                                         ? "LIVE discretionary exit held \u2014 market closed. GTC stop still rests."
                                         : "LIVE discretionary exit held \u2014 market closed. No GTC stop rests; "
                                           "the stop is re-checked at the open.");
        }
    } else if (spread_blocks_exit(decision.reason, work.quote.bid, work.quote.ask, exit.tolerance)) {
        work.pass_code = "exit_spread_wide";
        const double spread = spread_pct(work.quote.bid, work.quote.ask);
        std::string message;
        // A negative spread marks a quote without two usable sides, so there is no percentage to
        // print.
        if (spread < 0) {
            message = "Exit held \u2014 no two-sided quote (stops still apply)";
        } else {
            message = "Exit held \u2014 spread " + format_fixed(spread, 2) + "% wider than the " +
                      format_fixed(exit.tolerance, 2) + "% exit limit (stops still apply)";
        }
        row.reasons.push_back(message);
        log_info(row.symbol, message + " \u2014 " + decision.reason);
    } else if (host_.orders_armed()) {
        // The result is not needed here, because send_exit puts its own outcome on the row's
        // reasons.
        send_exit(work, exit.price, shares, decision.reason, decision.scale);
    } else {
        row.reasons.emplace_back("Setup ready \u2014 Start trading to send this exit");
    }
}

// Returns true once the order has been handed to the host, not when it fills, and false when it
// stopped before sending. Quantity and price are checked before any protection is cancelled, so an
// exit that cannot be priced leaves the resting stop in place.
bool PositionExits::send_exit(SymbolPassWork& work, double exit_price, std::int32_t shares, const std::string& reason,
                       bool scale) {
    SymbolState& row = work.row;
    const bool live = work.views->desk.live_trading;
    OrderRequest request;
    request.symbol = work.symbol;
    request.side = row.closing_side();
    // The broker refuses a sale of shares it showed it would not take.
    request.quantity = std::min(shares, shares_the_broker_takes(row));
    // The broker's limit can bring the quantity to zero even though the decision asked for shares.
    if (request.quantity < 1) return false;
    request.limit_price = marketable_exit_limit(work.quote, request.side, work.price);
    request.note = reason;
    // This keeps the price the decision was judged on, which can differ from the limit actually
    // sent.
    row.exit_decision_px = exit_price;
    // An exit at no price would go out as a zero limit: nothing is sent.
    if (!(request.limit_price > 0) || !std::isfinite(request.limit_price)) {
        // A NaN fails the greater-than test and an infinity fails the finite test, so both end
        // here along with zero and negative limits.
        row.reasons.emplace_back("Exit held \u2014 no usable price on the quote");
        return false;
    }
    static_cast<void>(account_.refresh("before exit"));
    // A resting stop or target could fill beside the exit and leave the
    // account on the wrong side: every one must be gone before it goes. The
    // paper book rests its own pairs, so this holds on paper too.
    if (!host_.cancel_all_protection(row)) {
        row.reasons.emplace_back("Exit held - a working stop could not be cancelled");
        return false;
    }
    host_.send_order(row, request, work.atr);
    // Protection rests again only when the exit surely did not go out: a
    // send whose reply was lost leaves the row working with no order id, and
    // a stop beside that exit could sell the same shares twice.
    if (live && !row.has_pending_order() && row.qty > 0) host_.maintain_protection(row, work.price);
    if (row.pending_status == "filled") {
        std::string label = "EXIT ";
        // A fill that leaves shares and no working order is labelled a trim. The scaled_out flag
        // is set only for a scale-out with shares left, and it then makes later passes without a
        // sale report a runner.
        if (row.holding && row.qty > 0) {
            if (scale) row.scaled_out = true;
            if (!row.working) label = "TRIM ";
        }
        row.reasons.push_back(label + reason);
    } else if (!row.pending_order_id.empty()) {
        row.reasons.push_back("EXIT working " + reason);
    }
    return true;
}

// Keeps the peak, stop and target fields current for a lot the bot does not manage, then acts on
// the trader's stop alone. No committee, staged or desk rule runs here.
void PositionExits::manual_position(SymbolPassWork& work) {
    SymbolState& row = work.row;
    const bool short_side = row.side == 2;
    if (work.price > 0) {
        if (short_side) {
            // Zero means no peak yet. Without that test the minimum would stay at 0 for ever; with
            // it, prices of 48 and then 49 leave a short's peak at 48.
            row.peak_price = row.peak_price > 0 ? std::min(row.peak_price, work.price) : work.price;
        } else {
            row.peak_price = std::max(row.peak_price, work.price);
        }
    }
    // The trader's stop replaces whatever level was there, even when it is 0 for none, and the
    // target is cleared, so no older bot level stays on the row.
    row.stop_price = row.manual_stop;
    row.target_price = 0;
    const double tolerance = exit_spread_tolerance(work.position_settings.max_spread_pct);
    const double exit_price = exit_quote_price({short_side, work.quote.bid, work.quote.ask, work.price, tolerance});
    const bool live = work.views->desk.live_trading;

    // An exit working above what the row holds, or below it past the stop,
    // goes; the stop watch and the upkeep then guard and sell what it holds.
    if (live && host_.orders_armed() && cancel_exit_apart_from_held(row, work.price) && !row.has_pending_order()) {
        // The mismatched exit is gone and nothing is pending, so the pass ends here and the next
        // one judges the stop on the settled row. If the cancel failed, the order is still pending
        // and the frozen line below is shown instead.
        return;
    }
    if (row.has_pending_order()) {
        row.reasons.push_back(frozen_line(row, row.pending_manual ? "Manual order working " : "Ticker frozen until fill "));
    } else if (stop_hit(row.side, exit_price, row.manual_stop)) {
        // Live, a resting stop for the full quantity does the selling, so no second order is sent.
        if (live && row.stop_covered_by_resting("manual stop", row.qty)) {
            row.reasons.emplace_back("Manual stop hit \u2014 GTC stop at the broker covers");
        } else if (live && !work.quote_fresh) {
            row.reasons.emplace_back("Quote is older than 15 seconds \u2014 exit waits");
        } else if (!work.market_open) {
            work.pass_code = "exit_market_closed";
            row.reasons.emplace_back("Manual stop held \u2014 market closed (re-checked at the open)");
        } else if (host_.orders_armed()) {
            // Neither the spread nor the same-day rule is consulted on this path; a stale live
            // quote, a closed market or unarmed orders are what hold a manual stop.
            if (send_manual_stop_exit(work, exit_price)) {
                row.reasons.emplace_back(row.pending_order_id.empty() ? "EXIT manual stop"
                                                                      : "EXIT working manual stop");
            }
        } else {
            row.reasons.emplace_back("Manual stop hit \u2014 Start trading to send the exit");
        }
    } else {
        std::string line = "Manual position \u2014 bot exits off. ";
        line += row.manual_stop > 0 ? "Your stop " + format_fixed(row.manual_stop, 2)
                                    : std::string("No stop set (Monitor: Stop loss)");
        row.reasons.push_back(std::move(line));
    }
}

// Sends the whole lot, up to what the broker takes, in the same order as send_exit: check quantity
// and price, clear protection, send, then restore protection if needed. It posts a reason only
// when it holds the exit, and the caller reports a send.
bool PositionExits::send_manual_stop_exit(SymbolPassWork& work, double exit_price) {
    SymbolState& row = work.row;
    const bool live = work.views->desk.live_trading;
    OrderRequest request;
    request.symbol = work.symbol;
    request.side = row.closing_side();
    request.quantity = shares_the_broker_takes(row);
    if (request.quantity < 1) return false;
    request.limit_price = marketable_exit_limit(work.quote, request.side, work.price);
    request.note = "manual stop";
    row.exit_decision_px = exit_price;
    if (!(request.limit_price > 0) || !std::isfinite(request.limit_price)) {
        row.reasons.emplace_back("Exit held \u2014 no usable price on the quote");
        return false;
    }
    // Every resting order has to be gone first, since one that filled beside this exit could close
    // more than the row holds.
    if (!host_.cancel_all_protection(row)) {
        row.reasons.emplace_back("Exit held - a working stop could not be cancelled");
        return false;
    }
    host_.send_order(row, request, work.atr);
    // Live only: if no order is pending after the send and shares remain, protection is put back
    // so the lot is not left without a stop at the broker.
    if (live && !row.has_pending_order() && row.qty > 0) host_.maintain_protection(row, work.price);
    return true;
}

}  // namespace kestrune
