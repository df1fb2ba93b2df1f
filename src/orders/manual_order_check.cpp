/*
 * Judges one manual order against a row and a snapshot of the desk, and answers with a sized order
 * or the sentence of the first test that failed. `check_manual_order` runs the desk-wide tests,
 * answers cancel and hand-over straight from the row, then rounds the price and passes limits and
 * stops to a check of their own. The rounded price and the quantity travel along in `sized`, so
 * that later refusals still carry them. The checks read the row; the two clearing functions at the
 * end of an order's life write to it.
 */
#include "orders/manual_order_check.h"

#include <cmath>

#include "desk_core/session_rules.h"
#include "foundation/text/number_text.h"
#include "market/order_side.h"

namespace kestrune {
namespace {

constexpr double kMaxManualPrice = 100'000;
constexpr std::int32_t kMaxManualQty = 1'000'000;
constexpr std::size_t kMaxTickerLength = 10;
constexpr double kPriceBand = 0.05;
// Slack for binary fractions: a reference less 0.01 can land a hair under the intended cent, and a
// stop exactly one cent away must still pass.
constexpr double kCentEpsilon = 1e-9;
constexpr double kDollarEpsilon = 1e-6;

// The empty test must come first, since `front()` needs a character. "BRK.B" passes; "brk" and
// "7A" do not.
bool manual_ticker_form(const std::string& ticker) {
    if (ticker.empty() || ticker.size() > kMaxTickerLength) return false;
    if (ticker.front() < 'A' || ticker.front() > 'Z') return false;
    for (const char c : ticker) {
        const bool letter = c >= 'A' && c <= 'Z';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.' && c != '/') return false;
    }
    return true;
}

// Either sign is enough: a row can be working before it has an order id.
bool in_flight(const SymbolState& row) { return row.working || !row.pending_order_id.empty(); }
bool held_long(const SymbolState& row) { return row.qty > 0 && row.side == 1; }
bool held_short(const SymbolState& row) { return row.qty > 0 && row.side == 2; }

bool closing_side_pending(const SymbolState& row) {
    return row.pending_side && (*row.pending_side == OrderSide::sell || *row.pending_side == OrderSide::buy_to_cover);
}

// `ok` stays false by default. Shares and price alone are copied from `sized`; refusals made
// before sizing leave both 0.
ManualOrderCheck refused(std::string message, const ManualOrderCheck& sized = {}) {
    ManualOrderCheck check;
    check.message = std::move(message);
    check.qty = sized.qty;
    check.price = sized.price;
    return check;
}

// A stop has looser rules than a limit: it may be set while the market is closed, and a working
// manual order or a bot's opening order does not block it. A bot's closing order does, as both
// would close the same shares.
ManualOrderCheck check_stop(const SymbolState& row, const ManualOrderContext& context, ManualOrderCheck sized,
                            const std::string& ticker) {
    const bool is_long = held_long(row);
    const bool is_short = held_short(row);
    if (!is_long && !is_short) return refused("No open position on " + ticker + " to protect.", sized);
    if (in_flight(row) && !has_pending_manual_order(row) && closing_side_pending(row)) {
        return refused("The bot's exit is already working on " + ticker + ". Wait for it to fill or expire.", sized);
    }
    if (sized.qty != row.qty) {
        return refused("A stop covers the whole position (" + std::to_string(row.qty) + " shares).", sized);
    }
    // The last price leads; without one, a long is measured from the bid and a short from the ask.
    // The negated test also catches NaN.
    double reference = context.last;
    if (!(reference > 0)) reference = is_long ? context.bid : context.ask;
    if (!(reference > 0)) return refused("No quote for " + ticker + " yet.", sized);
    // With a reference of 50.00 the highest sell stop is 49.99. The distance is a full cent below
    // 1 as well: 0.5000 allows 0.4900 at most.
    if (is_long && !(sized.price <= reference - 0.01 + kCentEpsilon)) {
        return refused("A sell stop must be at least a cent below the last price (" + manual_price_text(reference) +
                           ").",
                       sized);
    }
    // The mirror case: with a reference of 50.00 the lowest cover stop is 50.01.
    if (is_short && !(sized.price >= reference + 0.01 - kCentEpsilon)) {
        return refused("A cover stop must be at least a cent above the last price (" +
                           manual_price_text(reference) + ").",
                       sized);
    }
    sized.ok = true;
    sized.side = is_long ? "sell" : "buy_to_cover";
    if (!context.market_open) sized.note = "Market is closed. The stop rests now and can only trigger in the regular session.";
    return sized;
}

// Part of a position may be sold, and the lot need not be a manual one, unlike in `check_buy`.
ManualOrderCheck check_sell(const SymbolState& row, const ManualOrderContext& context, ManualOrderCheck sized,
                            const std::string& ticker) {
    if (!held_long(row)) return refused("Nothing to sell on " + ticker + ". Manual sells never open a short.", sized);
    if (sized.qty > row.qty) {
        const std::string held = std::to_string(row.qty);
        return refused("You hold " + held + " shares. Sell " + held + " or fewer.", sized);
    }
    // The band guards one side: with a bid of 100, a limit of 94.99 is refused, while one far
    // above just rests and gets the note below. Without a bid the test is skipped.
    if (context.bid > 0 && sized.price < (1 - kPriceBand) * context.bid) {
        return refused("Limit " + manual_price_text(sized.price) + " is more than 5% under the bid (" +
                           manual_price_text(context.bid) + "). Check the price.",
                       sized);
    }
    // Applies to shares bought on the current market day, and needs a known entry time. With a
    // limit of 3, a sell passes at 2 day trades used and is refused at 3.
    if (context.pdt_protection && row.entry_ts_ms >= 1 && same_market_day(row.entry_ts_ms, context.now_ms) &&
        context.day_trades_used >= context.day_trade_limit) {
        return refused("Day-trade protection: " + std::to_string(context.day_trades_used) + " of " +
                           std::to_string(context.day_trade_limit) +
                           " day trades used, and these shares were bought today. The stop still protects the "
                           "position.",
                       sized);
    }
    sized.ok = true;
    sized.side = "sell";
    if (context.bid > 0 && sized.price > context.bid) {
        sized.note = "Limit is over the bid (" + manual_price_text(context.bid) +
                     "), so it rests. While it rests, the shares in this sell are not under the stop (paper pauses "
                     "the stop for the whole lot).";
    }
    return sized;
}

// A flat row or a manual long may be bought; a short or the bot's own long may not, so that one
// lot does not mix two owners.
ManualOrderCheck check_buy(const ManualOrderRequest& request, const SymbolState& row,
                           const ManualOrderContext& context, ManualOrderCheck sized, const std::string& ticker) {
    if (held_short(row)) return refused(ticker + " is held short. Manual orders do not cover shorts.", sized);
    if (held_long(row) && !row.manual_entry) {
        return refused("The bot holds " + ticker + ". Manual buys open or add to manual positions only.", sized);
    }
    if (request.book != "day" && request.book != "swing") return refused("Pick the day or swing book.", sized);
    // With an ask of 100, a limit of 105.01 is refused. A low limit is no mistake here; it rests
    // and gets a note.
    if (context.ask > 0 && sized.price > (1 + kPriceBand) * context.ask) {
        return refused("Limit " + manual_price_text(sized.price) + " is more than 5% above the ask (" +
                           manual_price_text(context.ask) + "). Check the price.",
                       sized);
    }
    // The price is a double, so the product cannot overflow an integer even at the largest
    // quantity and price.
    const double cost = sized.qty * sized.price;
    // A cash account's buying power is its settled cash, so none is a real 0.
    const bool test_buying_power = context.buying_power > 0 || context.cash_account;
    // An order that uses up the buying power exactly passes: 10 at 187.50 against 1,875.00. In a
    // non-cash account a figure of 0 counts as not read, and the test is skipped.
    if (test_buying_power && cost > context.buying_power + kDollarEpsilon) {
        return refused("Needs $" + manual_price_text(cost) + " but buying power is $" +
                           manual_price_text(context.buying_power) + ".",
                       sized);
    }
    sized.ok = true;
    sized.side = "buy";
    if (context.ask > 0 && sized.price < context.ask) {
        sized.note = "Limit is under the ask (" + manual_price_text(context.ask) +
                     "), so it rests until the price comes down.";
    }
    return sized;
}

}  // namespace

// Takes the raw number a request carries, which need not be a valid kind. The cases must stay in
// step with the values of `ManualOrderKind`.
std::string manual_kind_text(std::int32_t kind) {
    switch (kind) {
        case 0: return "limit_buy";
        case 1: return "limit_sell";
        case 2: return "stop_loss";
        case 3: return "cancel";
        case 4: return "hand_to_bot";
        default: return "unknown";
    }
}

// The flag alone is not proof: it can outlast its order until `clear_stale_manual_flags` runs.
bool has_pending_manual_order(const SymbolState& row) { return row.pending_manual && in_flight(row); }

void clear_stale_manual_flags(SymbolState& row) {
    // While an order is in flight the flags still describe it, so nothing may be dropped yet.
    if (in_flight(row)) return;
    row.drop_manual_when_idle();
    // A lot the reads do not show yet (nothing to sell, still held) stays
    // the trader's.
    if (row.qty < 1 && !row.holding) {
        row.manual_entry = false;
        row.manual_stop = 0;
    }
}

// Does not test for an order in flight, so call it once the cancel is certain. Shares from a
// partly filled entry keep the row manual, with its stop; cancelling an exit leaves the buy plan
// alone.
void clear_canceled_order_fields(SymbolState& row, bool entry) {
    row.settle_cancelled(entry);
    if (entry) {
        row.planned_buy_limit = 0;
        row.planned_buy_qty = 0;
    }
    if (row.qty < 1 && !row.holding) {
        row.manual_entry = false;
        row.manual_stop = 0;
    }
}

std::string manual_price_text(double x) {
    // A quote can say anything: a figure no price reaches is shown short
    // rather than as hundreds of digits.
    constexpr double kMostShownFixed = 1e9;
    // Written as a negation so that NaN, which fails every ordered comparison, takes this branch
    // too.
    if (!(std::fabs(x) < kMostShownFixed)) return format_general(x, 6);
    return format_fixed(x, x > 0 && x < 1 ? 4 : 2);
}

double manual_rounded_price(double price) {
    if (!std::isfinite(price) || !(price > 0)) return 0;
    // The scale follows the price before rounding: 187.456 becomes 187.46, 0.45126 becomes 0.4513,
    // and 0.99996 becomes 1. A price under 0.00005 rounds to 0, which the caller refuses.
    const double scale = price >= 1 ? 100.0 : 10'000.0;
    return std::round(price * scale) / scale;
}

ManualOrderCheck check_manual_order(const ManualOrderRequest& request, const SymbolState& row,
                                    const ManualOrderContext& context) {
    const std::string& ticker = request.symbol;
    if (!manual_ticker_form(ticker)) return refused("Pick a ticker on the Monitor first.");
    if (!context.connected) return refused("Connect first.");
    if (!context.orders_armed) {
        return refused("Start trading first. Manual orders go out only from the desk that is armed.");
    }
    if (!context.desk_lock.empty()) return refused("Desk lock: " + context.desk_lock + ". Manual order not sent.");

    const auto kind = static_cast<ManualOrderKind>(request.kind);
    // Cancel and hand-over come before the price and quantity tests because they use neither;
    // their figures come from the row. They also work outside market hours.
    if (kind == ManualOrderKind::cancel) {
        if (!has_pending_manual_order(row)) return refused("No working manual order on " + ticker + ".");
        ManualOrderCheck check;
        check.ok = true;
        if (row.pending_side) check.side = std::string(order_side_text(*row.pending_side));
        check.qty = row.pending_qty;
        check.price = row.pending_limit_price;
        return check;
    }
    if (kind == ManualOrderKind::hand_to_bot) {
        if (!row.manual_entry || row.qty <= 0) return refused(ticker + " is not a manual position.");
        // Any order in flight blocks the hand-over, the trader's own included.
        if (in_flight(row)) return refused("An order is working on " + ticker + ". Wait for it or cancel it first.");
        ManualOrderCheck check;
        check.ok = true;
        check.qty = row.qty;
        return check;
    }
    // Must stay ahead of the final return, which treats whatever is left as a limit buy.
    if (kind != ManualOrderKind::limit_buy && kind != ManualOrderKind::limit_sell &&
        kind != ManualOrderKind::stop_loss) {
        return refused("Unknown manual order kind.");
    }

    const double price = manual_rounded_price(request.price);
    // The ceiling is tested after rounding. A price so large that scaling overflows comes back
    // infinite and is refused here as well.
    if (!(price > 0) || price > kMaxManualPrice) return refused("Enter a price above 0.");
    if (request.qty < 1 || request.qty > kMaxManualQty) return refused("Enter a whole share quantity above 0.");
    ManualOrderCheck sized;
    sized.qty = request.qty;
    sized.price = price;

    // Branches off before the market-hours and in-flight refusals, which would otherwise block
    // stops that `check_stop` allows.
    if (kind == ManualOrderKind::stop_loss) return check_stop(row, context, sized, ticker);

    if (!context.market_open) {
        return refused("Manual limit orders go out during the regular session only (9:30 AM to 4:00 PM ET).", sized);
    }
    if (in_flight(row)) {
        if (has_pending_manual_order(row)) {
            return refused("A manual order is already working on " + ticker + ". Cancel it first.", sized);
        }
        return refused("The bot has an order working on " + ticker + ". Wait for it to fill or be pulled.", sized);
    }
    if (kind == ManualOrderKind::limit_sell) return check_sell(row, context, sized, ticker);
    return check_buy(request, row, context, sized, ticker);
}

}  // namespace kestrune
