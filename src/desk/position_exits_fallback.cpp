// The fallback of a live discretionary exit: the stop goes back under a
// position whose limit exit sits unfilled, and in the end the position
// leaves at market, but never while any other order could sell the same
// shares.

#include <string>

#include "desk/position_exits.h"
#include "desk/position_exits_internal.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "orders/exit_fallback_rules.h"
#include "orders/gtc_protection.h"

namespace kestrune {

void PositionExits::exit_with_fallback(SymbolState& row, double tape) {
    const ScopedDataFolder folder_guard(folder_);
    const bool can_trade =
        settings_.views()->desk.live_trading && context_.market_text() == "open" && host_.orders_armed();
    const double price = tape > 0 ? tape : row.last_price;
    if (can_trade && cancel_exit_apart_from_held(row, price)) return;
    switch (exit_fallback_stage(row, can_trade, wall_.now_ms())) {
        case ExitFallbackStage::none:
        case ExitFallbackStage::wait: return;
        case ExitFallbackStage::rearm: rearm_after_stale_exit(row, price); return;
        case ExitFallbackStage::market: market_exit_fallback(row, price); return;
    }
}

bool PositionExits::finish_canceled_exit(SymbolState& row, const std::string& order_id) {
    // Shares the exit sold before the cancel took are booked first; while
    // that is unknown the row keeps the order and the sync settles it.
    if (!host_.settle_canceled_order(row, order_id)) return false;
    clear_pending_fields(row);
    return true;
}

bool PositionExits::cancel_exit_apart_from_held(SymbolState& row, double tape) {
    if (row.pending_qty < 1 || row.pending_qty == row.qty || row.pending_order_id.empty() ||
        !closing_order_working(row)) {
        return false;
    }
    // The trader sold shares at the broker while the exit worked (all of
    // them, it may be): what the exit would sell beyond them the account
    // does not hold.
    const bool above = row.pending_qty > row.qty;
    // Shares beyond the exit (bought at the broker while it works) rest
    // under a stop beside it, unless the stop level is through the tape: a
    // stop would have sold them, so they leave with the rest of the lot.
    // A stop already resting for them sells them itself.
    const bool beside_resting = !row.resting_stop_id.empty() && row.resting_stop_qty + row.pending_qty >= row.qty;
    const bool rest_unguarded = !above && !beside_resting && row.stop_price > 0 && tape > 0 &&
                                !protective_stop_valid(row.side == 2, row.stop_price, tape);
    if (!above && !rest_unguarded) return false;
    const std::string held = std::to_string(row.qty);
    const std::string order_id = row.pending_order_id;
    std::string cancelled_id = order_id;
    if (!host_.cancel_order(row, cancelled_id)) {
        log_info(row.symbol, "The exit for " + std::to_string(row.pending_qty) + " shares works " +
                                 (above ? "above the " + held + " held" : "beside " + held + " held past their stop") +
                                 " and its cancel failed \u2014 retried next pass");
        return true;
    }
    if (!finish_canceled_exit(row, order_id)) return true;
    log_info(row.symbol, above ? "Cancelled the exit working above the " + held +
                                     " shares held \u2014 what is held is guarded and sold anew"
                               : "Cancelled the exit for part of the " + held +
                                     " shares held past their stop \u2014 the whole lot is sold anew");
    return true;
}

void PositionExits::rearm_after_stale_exit(SymbolState& row, double price) {
    const bool exit_working = closing_order_working(row);
    const bool stop_resting = exit_moves::stop_rests(row);
    if (exit_working) {
        // An exit whose send has no known outcome yet could still sell the
        // shares: nothing is stacked on it until its lookup settles it.
        if (row.pending_order_id.empty()) return;
        if (!host_.refresh_position(row, false)) {
            log_info(row.symbol, "Share count unread \u2014 discretionary exit left working");
            return;
        }
        const std::string order_id = row.pending_order_id;
        std::string cancelled_id = order_id;
        if (row.qty < 1) {
            if (host_.cancel_order(row, cancelled_id)) static_cast<void>(finish_canceled_exit(row, order_id));
            return;
        }
        if (!host_.cancel_order(row, cancelled_id)) {
            log_info(row.symbol, "Exit cancel failed \u2014 stop not stacked on a live exit");
            return;
        }
        if (!finish_canceled_exit(row, order_id)) return;
        log_info(row.symbol, "Cancelled stale discretionary exit to re-arm protection");
    } else if (stop_resting) {
        return;
    }
    if (row.working || !row.pending_order_id.empty()) return;
    host_.maintain_protection(row, price);
    if (exit_moves::stop_rests(row)) {
        row.reasons.insert(row.reasons.begin(), "GTC stop re-armed; market fallback still timed from the original exit");
    }
}

void PositionExits::market_exit_fallback(SymbolState& row, double price) {
    const bool exit_working = closing_order_working(row);
    // See rearm_after_stale_exit: an exit of unknown outcome is never doubled.
    if (exit_working && row.pending_order_id.empty()) return;
    if (!host_.refresh_position(row, true)) {
        log_info(row.symbol, "Share count unread \u2014 stop stays");
        return;
    }
    if (row.qty < 1) {
        if (exit_working) {
            const std::string order_id = row.pending_order_id;
            std::string cancelled_id = order_id;
            if (host_.cancel_order(row, cancelled_id)) static_cast<void>(finish_canceled_exit(row, order_id));
        }
        if (host_.cancel_order(row, row.resting_stop_id)) row.forget(RestingSlot::stop);
        static_cast<void>(host_.cancel_target_and_oco(row));
        row.close_exit_window();
        return;
    }
    if (exit_working) {
        const std::string order_id = row.pending_order_id;
        std::string cancelled_id = order_id;
        if (!host_.cancel_order(row, cancelled_id)) {
            log_info(row.symbol, "Exit cancel failed \u2014 market fallback waits");
            return;
        }
        // Until the cancelled exit's fills are known the share count is not:
        // a market order now could sell shares already sold.
        if (!finish_canceled_exit(row, order_id)) return;
    }
    if (!host_.cancel_order(row, row.resting_stop_id)) {
        log_info(row.symbol, "Stop cancel failed \u2014 market fallback waits");
        return;
    }
    row.forget(RestingSlot::stop);
    // A target or OCO stop still resting could fill beside the market order
    // and leave the account short: the fallback waits for both cancels.
    if (!host_.cancel_target_and_oco(row)) {
        log_info(row.symbol, "Target cancel failed \u2014 market fallback waits");
        return;
    }
    if (!host_.refresh_position(row, true)) {
        log_info(row.symbol, "Share count unread after the stop cancel \u2014 resting the stop again");
        host_.maintain_protection(row, price);
        return;
    }
    if (row.qty < 1 || row.has_pending_order()) return;
    row.close_exit_window();
    OrderRequest exit;
    exit.symbol = row.symbol;
    exit.side = row.side == 2 ? OrderSide::buy_to_cover : OrderSide::sell;
    exit.quantity = shares_the_broker_takes(row);
    if (exit.quantity < 1) return;
    exit.type = "market";
    exit.duration = "day";
    exit.note = "exit fallback - limit unfilled";
    host_.send_order(row, exit, 0);
}

}  // namespace kestrune
