// A manual request on the desk worker: checked again, run on a copy of its
// ticker's row by kind (buy, sell, stop, cancel, hand-over), the row written
// back and the result recorded.

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "desk/manual_desk.h"
#include "desk_core/cents.h"
#include "desk_core/order_classes.h"
#include "desk_core/stop_rules.h"
#include "foundation/text/text_format.h"
#include "market/market_records.h"
#include "market/order_side.h"
#include "orders/broker_reconciliation.h"
#include "orders/gtc_protection.h"
#include "orders/manual_order_check.h"
#include "orders/manual_send_outcome.h"

namespace kestrune {
namespace {

// How near the broker's resting stop must be to the asked price to count as it.
constexpr double kManualStopMatch = 0.005;

bool opening_order_pending(const SymbolState& row) { return row.pending_side && is_opening_side(*row.pending_side); }

// The day limit order a manual buy or sell sends for the checked shares and price.
OrderRequest manual_limit_order(const SymbolState& row, OrderSide side, const ManualOrderCheck& check,
                                const char* note) {
    OrderRequest order;
    order.symbol = row.symbol;
    order.side = side;
    order.quantity = check.qty;
    order.limit_price = check.price;
    order.type = "limit";
    order.duration = "day";
    order.note = note;
    return order;
}

}  // namespace

// What one run carries from kind to kind.
struct ManualDesk::Run {
    const ManualOrderRequest& request;
    const ManualOrderCheck& check;
    const ManualOrderContext& context;
    SymbolState row;
    double mark = 0;
    std::int32_t held = 0;  // shares before any change
    bool live = false;
    std::string status;
    std::string message;
    bool write_back = true;
};

void ManualDesk::execute(const ManualOrderRequest& request) {
    ManualOrderRequest normalised = request;
    normalised.symbol = normalize_ticker(request.symbol);
    const std::string& ticker = normalised.symbol;
    std::optional<SymbolState> found_row = checked_row(ticker);
    if (!found_row) {
        record(request.id, normalised, "", request.qty, request.price, "rejected",
               ticker + " is no longer on the Monitor");
        return;
    }
    const ManualOrderContext context = context_for(ticker);
    const ManualOrderCheck check = check_manual_order(normalised, *found_row, context);
    if (!check.ok) {
        record(request.id, normalised, check.side, check.qty, check.price, "rejected", check.message);
        return;
    }
    const double mark = context.last > 0 ? context.last : found_row->last_price;
    const std::int32_t held = found_row->qty;
    Run run{normalised, check, context, std::move(*found_row), mark, held, live_trading(), {}, {}, true};
    switch (static_cast<ManualOrderKind>(normalised.kind)) {
        case ManualOrderKind::limit_buy: run_buy(run); break;
        case ManualOrderKind::limit_sell: run_sell(run); break;
        case ManualOrderKind::stop_loss: run_stop(run); break;
        case ManualOrderKind::cancel: run_cancel(run); break;
        case ManualOrderKind::hand_to_bot: run_hand_over(run); break;
    }
    if (run.write_back) {
        bool present = false;
        host_.with_rows_locked([&](ManualRows& rows) {
            if (const auto found = rows.find(ticker); found != rows.end()) {
                found->second = run.row;
                present = true;
            }
        });
        // A failed save is logged by the store; the row is saved again later.
        if (present) host_.save_row(run.row);
    }
    record(request.id, normalised, check.side, check.qty, check.price, run.status, run.message);
}

void ManualDesk::run_buy(Run& run) {
    SymbolState& row = run.row;
    const SymbolState before = row;
    // A row whose order records leave a lot its reads do not show yet
    // (nothing of it to sell meanwhile, across a restart too) still holds
    // it: the buy adds to that lot, under its stop level.
    const bool keeps_lot = row.holding || share_records_of(row).records != 0;
    if (row.qty < 1 && !keeps_lot) {
        const bool day = run.request.book == "day";
        row.side = 1;
        row.day_entry = day;
        row.entry_book = day ? "day_long" : "swing_long";
        row.strategy = "Manual";
        row.entry_lead = "Manual";
        row.entry_strategy = "Manual";
        row.entry_action = "MANUAL";
        row.exit_rule = "manual";
        row.initial_risk = 0;
        row.entry_stop_dist = 0;
        row.entry_target_dist = 0;
        row.stop_price = 0;
        row.target_price = 0;
        row.manual_stop = 0;
    }
    row.entry_decision_px = run.context.ask > 0 ? run.context.ask : run.check.price;
    std::string error;
    router_.send(row, manual_limit_order(row, OrderSide::buy, run.check, "manual buy"), 0, &error);
    const ManualSendOutcome outcome = manual_send_outcome(row, run.held, run.check, error, "Buy", run.live);
    run.status = outcome.status;
    run.message = outcome.message;
    run.write_back = outcome.write_back;
    if (run.status == "rejected") {
        // A live attempt keeps its client id: a resend reuses it, so a lost
        // reply cannot become two orders.
        const SymbolState attempt = row;
        row = before;
        if (run.live) row.keep_client_id(attempt);
    }
}

void ManualDesk::run_sell(Run& run) {
    SymbolState& row = run.row;
    const std::int32_t remaining = std::max(run.held - run.check.qty, 0);
    row.exit_decision_px = run.context.bid > 0 ? run.context.bid : run.check.price;
    if (run.live) {
        const bool pair_gone = sync_.cancel_target_and_oco(row);
        const bool stop_gone = sync_.cancel(row, row.resting_stop_id);
        if (stop_gone) row.forget(RestingSlot::stop);
        if (!pair_gone || !stop_gone) {
            run.status = "rejected";
            run.message = "A working stop/target could not be cancelled \u2014 nothing sent";
            if (row.qty > 0) sync_.maintain(row, run.mark);
            return;
        }
    }
    const OrderSide side = row.side == 2 ? OrderSide::buy_to_cover : OrderSide::sell;
    std::string error;
    router_.send(row, manual_limit_order(row, side, run.check, "manual sell"), 0, &error);
    if (run.live && row.qty > 0) {
        if (!row.has_pending_order()) {
            sync_.maintain(row, run.mark);
        } else if (remaining > 0 && row.stop_price > 0) {
            // The shares the sell does not cover stay under a stop.
            sync_.place_stop(row, resting_stop_slot(row), remaining, floor_cents(row.stop_price), run.mark);
        }
    }
    const ManualSendOutcome outcome = manual_send_outcome(row, run.held, run.check, error, "Sell", run.live);
    run.status = outcome.status;
    run.message = outcome.message;
    run.write_back = outcome.write_back && !(run.status == "rejected" && !run.live);
}

void ManualDesk::run_stop(Run& run) {
    SymbolState& row = run.row;
    const double price = run.check.price;
    if (run.live) {
        // The protection never moves a resting stop back: a looser stop is
        // refused here, in words, rather than left unplaced on every pass.
        const bool short_position = row.side == 2;
        const double asked = protective_stop_cents(short_position, price);
        const double resting = row.resting_stop_price;
        const bool loosens = !row.resting_stop_id.empty() && resting > 0 &&
                             (short_position ? asked > resting + kManualStopMatch : asked < resting - kManualStopMatch);
        if (loosens) {
            run.status = "rejected";
            run.message = "Stop " + format_price(price) + " refused \u2014 it would loosen the resting stop at " +
                          format_price(resting) + ", and a resting stop only tightens; the broker stop stays at " +
                          format_price(resting);
            run.write_back = false;
            return;
        }
    }
    row.manual_stop = price;
    row.stop_price = price;
    run.status = "done";
    if (run.live) {
        const bool exit_in_flight = (row.working || !row.pending_order_id.empty()) && row.pending_side &&
                                    !is_opening_side(*row.pending_side);
        if (exit_in_flight) {
            const std::int32_t pending = row.pending_qty < 1 ? 0 : row.pending_qty;
            const std::int32_t uncovered = run.held - pending;
            if (uncovered > 0) {
                sync_.place_stop(row, resting_stop_slot(row), uncovered, floor_cents(price), run.mark);
            }
        } else {
            sync_.maintain(row, run.mark);
        }
        const bool resting = !row.resting_stop_id.empty() && row.resting_stop_price > 0 &&
                             std::abs(row.resting_stop_price - floor_cents(price)) < kManualStopMatch;
        run.message = resting ? "Stop " + format_price(price) + " " + resting_stop_words(row)
                              : "Stop saved at " + format_price(price) +
                                    " \u2014 the broker stop is not resting yet (see Log); retried each pass";
    } else {
        run.message = "Stop set at " + format_price(price) + " (paper: checked every pass in the regular session)";
    }
    if (!row.manual_entry) run.message += ". The bot's trail may tighten it, never loosen it";
}

void ManualDesk::run_cancel(Run& run) {
    SymbolState& row = run.row;
    const bool entry = opening_order_pending(row);
    const std::string order_id = row.pending_order_id;
    // An order in flight without an id has an outcome nobody knows yet: it
    // stays under its client id until the lookup settles it.
    std::string cancelled_id = order_id;
    if (order_id.empty() || !sync_.cancel(row, cancelled_id)) {
        run.status = "rejected";
        run.message = "Cancel failed \u2014 the order may have just filled (see Log)";
        return;
    }
    // Shares the order filled before the cancel took are booked first; while
    // that is unknown the row keeps the order and the sync settles it.
    if (sync_.settle_canceled_order(row, order_id)) clear_canceled_order_fields(row, entry);
    if (row.qty >= 1 && run.live) sync_.maintain(row, run.mark);
    run.status = "canceled";
    run.message = "Canceled " + order_id;
}

void ManualDesk::run_hand_over(Run& run) {
    SymbolState& row = run.row;
    const double atr = row.day_entry ? row.snapshots[1].atr : row.snapshots[3].atr;
    if (!(atr > 0) || !std::isfinite(atr)) {
        run.status = "rejected";
        run.message = "No ATR yet for " + row.symbol + " \u2014 try again after the next pass";
        run.write_back = false;
        return;
    }
    const BookKind book = row.side == 2 ? BookKind::swing_short
                          : row.day_entry ? BookKind::day_long
                                          : BookKind::swing_long;
    const SettingsRecord settings = settings_.book(book);
    row.manual_entry = false;
    row.stop_price = 0;
    row.target_price = 0;
    row.initial_risk = 0;
    row.exit_rule.clear();
    row.entry_lead = "Manual";
    row.entry_strategy = "Manual";
    row.init_stop_and_target(atr, settings, row.day_entry);
    row.seed_risk_and_target(atr, settings);
    if (row.manual_stop > 0) row.stop_price = tighter_stop(row.side, row.stop_price, row.manual_stop);
    if (!(row.stop_price > 0)) {
        run.status = "rejected";
        run.message = "Could not set the bot's stop \u2014 nothing changed";
        run.write_back = false;
        return;
    }
    if (run.live && run.mark > 0) sync_.maintain(row, run.mark);
    run.status = "done";
    run.message = "Handed to the bot: stop " + format_price(row.stop_price);
    if (row.target_price > 0) run.message += ", target " + format_price(row.target_price);
    run.message += ". The bot's exits now apply";
}

}  // namespace kestrune
