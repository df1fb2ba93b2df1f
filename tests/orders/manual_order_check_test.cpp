/*
 * Runs check_manual_order() over tables of requests, symbol rows and desk states, each paired with
 * the exact refusal text, side and note that must come back. A table case starts from the same
 * open desk, changes the few fields it is about and goes through expect_cases(), where an empty
 * expected message means the order is accepted. The last tests cover the helpers around the check:
 * clearing manual flags and cancelled order fields on a row, and turning prices into text.
 * Messages are compared in full, so rewording one in the check means changing it here too.
 */
#include "orders/manual_order_check.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

constexpr std::int64_t kNow = 1'718'031'600'000;  // 2024-06-10 10:00 ET
// 24 x 60 x 60 x 1000 ms.
constexpr std::int64_t kDayMs = 86'400'000;

// An armed, connected desk in the session with a quote of 99.95 x 100.00.
ManualOrderContext open_desk() {
    ManualOrderContext context;
    context.connected = true;
    context.orders_armed = true;
    context.market_open = true;
    // Only the limit is set here. The protection switch and the used count keep their defaults, so
    // a test of the day-trade rule has to set those itself.
    context.day_trade_limit = 3;
    context.now_ms = kNow;
    context.bid = 99.95;
    context.ask = 100.00;
    context.last = 99.98;
    // Enough for the table cases that are about something else: 10 shares at 99 need 990, and even
    // 10 at 500 need only 5000.
    context.buying_power = 50'000;
    return context;
}

SymbolState flat_row() {
    SymbolState row;
    row.symbol = "AAPL";
    return row;
}

// The entry is dated three days back so that the "bought today" rule stays out of the way; a test
// of that rule overwrites entry_ts_ms. The manual flag decides whether the check treats the shares
// as the trader's own or as the bot's.
SymbolState long_row(std::int32_t qty, bool manual) {
    SymbolState row = flat_row();
    row.set_position(qty, 95);
    row.manual_entry = manual;
    row.entry_ts_ms = kNow - 3 * kDayMs;
    return row;
}

// Takes a positive share count and stores it negated, so short_row(5) holds -5. Requests against
// it still name 5, because order quantities are positive on both sides.
SymbolState short_row(std::int32_t qty) {
    SymbolState row = flat_row();
    row.set_position(-qty, 105);
    return row;
}

// The kind travels as a plain integer, which lets a test send a value that has no enumerator. The
// book is left at its default, which the check accepts; tests about the book set it afterwards.
ManualOrderRequest request(ManualOrderKind kind, std::int32_t qty, double price, std::string symbol = "AAPL") {
    ManualOrderRequest r;
    r.symbol = std::move(symbol);
    r.kind = static_cast<std::int32_t>(kind);
    r.qty = qty;
    r.price = price;
    return r;
}

// One row of a table. The request and the row are held by value, so a test can build them inline
// and reuse the same starting row in several cases.
struct Case {
    const char* name;
    ManualOrderRequest request;
    SymbolState row;
    // Adjusts the open desk for this case. May be empty, which leaves the desk as it is.
    std::function<void(ManualOrderContext&)> change;
    const char* message;  // "" when accepted
    const char* side;
    const char* note;
};

// Acceptance is not listed separately: ok must be true exactly when the expected message is empty.
// The case name is added to each failure, since the line number alone would point here and not at
// the row that failed.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Built anew for each case, so a change made by one row cannot leak into the next.
        ManualOrderContext context = open_desk();
        if (c.change) c.change(context);
        const ManualOrderCheck check = check_manual_order(c.request, c.row, context);
        EXPECT_EQ(check.ok, std::string(c.message).empty()) << c.name;
        EXPECT_EQ(check.message, c.message) << c.name;
        EXPECT_EQ(check.side, c.side) << c.name;
        EXPECT_EQ(check.note, c.note) << c.name;
    }
}

// Accepted on the open desk, but 99 is under the ask of 100.00, so an accepted case that uses it
// must also expect the "rests" note. The cost is 990.
const ManualOrderRequest kBuy10At99 = request(ManualOrderKind::limit_buy, 10, 99);
// An empty function, not one that does nothing: calling it would throw std::bad_function_call,
// which is why expect_cases() tests it first.
const auto kNoChange = std::function<void(ManualOrderContext&)>();

// Several rows would be refused for another reason on an armed desk, which is what proves the
// order. The cancel case has no working order, yet the answer must be the armed text and not "No
// working manual order". The ticker form is tried at its edges: lower case, a leading digit and 11
// characters fail, while a single letter and a hyphen pass. The "A" case bids exactly the ask, so
// it carries no resting note.
TEST(ManualOrderCheck, DeskStateIsCheckedFirstForEveryKind) {
    const auto not_armed = [](ManualOrderContext& c) { c.orders_armed = false; };
    const char* armed_text = "Start trading first. Manual orders go out only from the desk that is armed.";
    expect_cases({
        {"unknown ticker", request(ManualOrderKind::limit_buy, 10, 99, "brk.b"), flat_row(), kNoChange,
         "Pick a ticker on the Monitor first.", "", ""},
        {"empty ticker", request(ManualOrderKind::limit_buy, 10, 99, ""), flat_row(), kNoChange,
         "Pick a ticker on the Monitor first.", "", ""},
        {"digit first", request(ManualOrderKind::limit_buy, 10, 99, "1ABC"), flat_row(), kNoChange,
         "Pick a ticker on the Monitor first.", "", ""},
        {"11 characters", request(ManualOrderKind::limit_buy, 10, 99, "ABCDEFGHIJK"), flat_row(), kNoChange,
         "Pick a ticker on the Monitor first.", "", ""},
        {"BF-B passes the form", request(ManualOrderKind::limit_buy, 10, 99, "BF-B"), flat_row(), kNoChange, "",
         "buy", "Limit is under the ask (100.00), so it rests until the price comes down."},
        {"A passes the form", request(ManualOrderKind::limit_buy, 10, 100, "A"), flat_row(), kNoChange, "", "buy",
         ""},
        {"not connected", kBuy10At99, flat_row(), [](ManualOrderContext& c) { c.connected = false; },
         "Connect first.", "", ""},
        {"buy not armed", kBuy10At99, flat_row(), not_armed, armed_text, "", ""},
        {"sell not armed", request(ManualOrderKind::limit_sell, 1, 99), long_row(5, true), not_armed, armed_text, "",
         ""},
        {"stop not armed", request(ManualOrderKind::stop_loss, 5, 90), long_row(5, true), not_armed, armed_text, "",
         ""},
        {"cancel not armed", request(ManualOrderKind::cancel, 0, 0), flat_row(), not_armed, armed_text, "", ""},
        {"hand-over not armed", request(ManualOrderKind::hand_to_bot, 0, 0), long_row(5, true), not_armed,
         armed_text, "", ""},
        {"desk lock", kBuy10At99, flat_row(), [](ManualOrderContext& c) { c.desk_lock = "held online"; },
         "Desk lock: held online. Manual order not sent.", "", ""},
    });
}

TEST(ManualOrderCheck, PricesAndQuantities) {
    const struct {
        double entered;
        double used;  // 0: refused
    } prices[] = {{187.456, 187.46}, {0.12345, 0.1235}, {0.004, 0.004}, {0.00004, 0},
                  {100'000.01, 0},   {0, 0},            {-5, 0},        {std::numeric_limits<double>::quiet_NaN(), 0},
                  {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& p : prices) {
        ManualOrderContext context = open_desk();
        // With the ask at 100.00, a price such as 187.46 would be refused as more than 5% above
        // it. Without a quote only the price rule is left to decide.
        context.ask = 0;
        context.bid = 0;
        const ManualOrderCheck check =
            check_manual_order(request(ManualOrderKind::limit_buy, 1, p.entered), flat_row(), context);
        if (p.used > 0) {
            EXPECT_TRUE(check.ok) << p.entered << ": " << check.message;
            EXPECT_DOUBLE_EQ(check.price, p.used) << p.entered;
        } else {
            EXPECT_EQ(check.message, "Enter a price above 0.") << p.entered;
            // A refusal hands back no usable quantity or price, so a caller that missed ok would
            // still find zeros.
            EXPECT_EQ(check.qty, 0);
            EXPECT_EQ(check.price, 0);
        }
    }
    // Zero, a negative count and one share over a million share one refusal text.
    for (const std::int32_t qty : {0, -3, 1'000'001}) {
        const ManualOrderCheck check =
            check_manual_order(request(ManualOrderKind::limit_buy, qty, 99), flat_row(), open_desk());
        EXPECT_EQ(check.message, "Enter a whole share quantity above 0.") << qty;
    }
}

// The same buy meets one obstacle after another. The bot's order and the manual order differ only
// in pending_manual, which picks the text: wait for the bot, or cancel your own. The price band is
// inclusive, since with the ask at 100.00 a limit of 105 passes and 106 does not. With no ask
// there is nothing to measure against, so 500 goes through as entered.
TEST(ManualOrderCheck, LimitBuyRowsInOrder) {
    SymbolState bot_order = flat_row();
    bot_order.working = true;
    bot_order.pending_order_id = "B1";
    bot_order.pending_side = OrderSide::buy;
    // Copied after the bot order is filled in, so the two rows stay alike in everything but the
    // flag set next.
    SymbolState manual_order = bot_order;
    manual_order.pending_manual = true;
    ManualOrderRequest unknown_book = kBuy10At99;
    unknown_book.book = "scalp";
    ManualOrderRequest day_book = kBuy10At99;
    day_book.book = "day";
    expect_cases({
        {"market closed", kBuy10At99, flat_row(), [](ManualOrderContext& c) { c.market_open = false; },
         "Manual limit orders go out during the regular session only (9:30 AM to 4:00 PM ET).", "", ""},
        {"bot order working", kBuy10At99, bot_order, kNoChange,
         "The bot has an order working on AAPL. Wait for it to fill or be pulled.", "", ""},
        {"manual order working", kBuy10At99, manual_order, kNoChange,
         "A manual order is already working on AAPL. Cancel it first.", "", ""},
        {"held short: no cover, no borrow", kBuy10At99, short_row(5), kNoChange,
         "AAPL is held short. Manual orders do not cover shorts.", "", ""},
        {"bot position", kBuy10At99, long_row(5, false), kNoChange,
         "The bot holds AAPL. Manual buys open or add to manual positions only.", "", ""},
        {"adds to a manual position", kBuy10At99, long_row(5, true), kNoChange, "", "buy",
         "Limit is under the ask (100.00), so it rests until the price comes down."},
        {"unknown book", unknown_book, flat_row(), kNoChange, "Pick the day or swing book.", "", ""},
        {"day book", day_book, flat_row(), kNoChange, "", "buy",
         "Limit is under the ask (100.00), so it rests until the price comes down."},
        {"more than 5% over the ask", request(ManualOrderKind::limit_buy, 10, 106), flat_row(), kNoChange,
         "Limit 106.00 is more than 5% above the ask (100.00). Check the price.", "", ""},
        {"5% over the ask", request(ManualOrderKind::limit_buy, 10, 105), flat_row(), kNoChange, "", "buy", ""},
        {"no quote: accepted as entered", request(ManualOrderKind::limit_buy, 10, 500), flat_row(),
         [](ManualOrderContext& c) { c.ask = 0; }, "", "buy", ""},
    });
}

// 100 shares at 50 need 5000 in every row. The modes part at a balance of zero: in a cash account
// it means no settled cash and refuses the order, while in a margin account it means the balance
// has not been read yet and lets the order pass. Having exactly the amount needed is enough.
TEST(ManualOrderCheck, BuyingPowerByAccountMode) {
    // For a cash account the figure in buying_power is the settled cash.
    const auto cash = [](double settled) {
        return [settled](ManualOrderContext& c) {
            c.cash_account = true;
            c.buying_power = settled;
        };
    };
    const auto margin = [](double buying_power) {
        return [buying_power](ManualOrderContext& c) { c.buying_power = buying_power; };
    };
    const ManualOrderRequest buy100at50 = request(ManualOrderKind::limit_buy, 100, 50);
    // A limit of 50 lies far under the ask of 100.00, so accepted rows would carry the resting
    // note. Dropping the ask keeps the expected note empty.
    const auto no_ask = [](ManualOrderContext& c) { c.ask = 0; };
    // Captures both functions by value, because the returned function is stored in the table and
    // runs later, after with() has returned.
    const auto with = [no_ask](std::function<void(ManualOrderContext&)> mode) {
        return [no_ask, mode](ManualOrderContext& c) {
            no_ask(c);
            mode(c);
        };
    };
    expect_cases({
        {"cash: settled short by a cent", buy100at50, flat_row(), with(cash(4999.99)),
         "Needs $5000.00 but buying power is $4999.99.", "", ""},
        {"cash: exactly enough", buy100at50, flat_row(), with(cash(5000)), "", "buy", ""},
        {"cash: no settled cash at all", buy100at50, flat_row(), with(cash(0)),
         "Needs $5000.00 but buying power is $0.00.", "", ""},
        {"margin: short of buying power", buy100at50, flat_row(), with(margin(4000)),
         "Needs $5000.00 but buying power is $4000.00.", "", ""},
        {"margin: balance not read yet", buy100at50, flat_row(), with(margin(0)), "", "buy", ""},
        {"day trading: enough", buy100at50, flat_row(), with(margin(25'000)), "", "buy", ""},
        {"paper: the paper account's figure", buy100at50, flat_row(), with(margin(100'000)), "", "buy", ""},
    });
}

TEST(ManualOrderCheck, LimitSellRowsInOrder) {
    SymbolState bought_today = long_row(10, true);
    // 600,000 ms is ten minutes before the desk's clock, so these shares count as bought today.
    bought_today.entry_ts_ms = kNow - 600'000;
    const auto pdt_full = [](ManualOrderContext& c) {
        c.pdt_protection = true;
        c.day_trades_used = 3;
    };
    expect_cases({
        {"flat: a sell never opens a short", request(ManualOrderKind::limit_sell, 5, 99), flat_row(), kNoChange,
         "Nothing to sell on AAPL. Manual sells never open a short.", "", ""},
        {"short: nothing to sell", request(ManualOrderKind::limit_sell, 5, 99), short_row(5), kNoChange,
         "Nothing to sell on AAPL. Manual sells never open a short.", "", ""},
        {"more than held", request(ManualOrderKind::limit_sell, 11, 99), long_row(10, false), kNoChange,
         "You hold 10 shares. Sell 10 or fewer.", "", ""},
        {"far under the bid", request(ManualOrderKind::limit_sell, 5, 94.90), long_row(10, false), kNoChange,
         "Limit 94.90 is more than 5% under the bid (99.95). Check the price.", "", ""},
        {"bought today, 3 of 3 used", request(ManualOrderKind::limit_sell, 5, 99.95), bought_today, pdt_full,
         "Day-trade protection: 3 of 3 day trades used, and these shares were bought today. The stop still "
         "protects the position.",
         "", ""},
        {"day-trading account: protection off", request(ManualOrderKind::limit_sell, 5, 99.95), bought_today,
         [](ManualOrderContext& c) { c.day_trades_used = 3; }, "", "sell", ""},
        {"bought earlier, 3 of 3 used", request(ManualOrderKind::limit_sell, 5, 99.95), long_row(10, true),
         pdt_full, "", "sell", ""},
        {"over the bid rests", request(ManualOrderKind::limit_sell, 5, 101), long_row(10, false), kNoChange, "",
         "sell",
         "Limit is over the bid (99.95), so it rests. While it rests, the shares in this sell are not under the "
         "stop (paper pauses the stop for the whole lot)."},
    });
}

// The trigger must lie at least one cent on the far side of the last price, below it for a long
// and above it for a short. Against 50.00, 49.99 passes, while 49.995 leaves only half a cent and
// fails. Unlike limit orders, a stop is accepted while the market is closed, with a note that it
// rests. It must also cover the whole position, so 4 of 10 shares are refused.
TEST(ManualOrderCheck, StopRowsInOrder) {
    SymbolState bot_exit = long_row(10, false);
    bot_exit.working = true;
    bot_exit.pending_order_id = "X1";
    bot_exit.pending_side = OrderSide::sell;
    const auto last_50 = [](ManualOrderContext& c) {
        c.last = 50;
        c.bid = 49.9;
        c.ask = 50.1;
    };
    // With no last trade the bid of 50 takes its place, so the refusal shows the same 50.00 and
    // still calls it the last price.
    const auto bid_only = [](ManualOrderContext& c) {
        c.last = 0;
        c.bid = 50;
        c.ask = 0;
    };
    expect_cases({
        {"flat", request(ManualOrderKind::stop_loss, 10, 49), flat_row(), last_50,
         "No open position on AAPL to protect.", "", ""},
        {"bot exit working", request(ManualOrderKind::stop_loss, 10, 49), bot_exit, last_50,
         "The bot's exit is already working on AAPL. Wait for it to fill or expire.", "", ""},
        {"part of the position", request(ManualOrderKind::stop_loss, 4, 49), long_row(10, false), last_50,
         "A stop covers the whole position (10 shares).", "", ""},
        {"no quote", request(ManualOrderKind::stop_loss, 10, 49), long_row(10, false),
         [](ManualOrderContext& c) { c.last = c.bid = c.ask = 0; }, "No quote for AAPL yet.", "", ""},
        {"a cent below", request(ManualOrderKind::stop_loss, 10, 49.99), long_row(10, false), last_50, "", "sell",
         ""},
        {"half a cent below", request(ManualOrderKind::stop_loss, 10, 49.995), long_row(10, false), last_50,
         "A sell stop must be at least a cent below the last price (50.00).", "", ""},
        {"reference falls back to the bid", request(ManualOrderKind::stop_loss, 10, 49.995), long_row(10, false),
         bid_only, "A sell stop must be at least a cent below the last price (50.00).", "", ""},
        {"cover stop a cent above", request(ManualOrderKind::stop_loss, 5, 50.01), short_row(5), last_50, "",
         "buy_to_cover", ""},
        {"cover stop at the last", request(ManualOrderKind::stop_loss, 5, 50), short_row(5), last_50,
         "A cover stop must be at least a cent above the last price (50.00).", "", ""},
        {"market closed: rests", request(ManualOrderKind::stop_loss, 10, 49), long_row(10, false),
         [last_50](ManualOrderContext& c) {
             // The quote must be set here as well, since the table allows one change function per
             // case and a stop of 49 needs a last price to be measured against.
             last_50(c);
             c.market_open = false;
         },
         "", "sell", "Market is closed. The stop rests now and can only trigger in the regular session."},
    });
}

// Neither kind uses the request's quantity or price, which are sent as 0. A cancel answers with
// the side, quantity and price of the order on the row. A hand-over sends no order, so an accepted
// one has an empty side.
TEST(ManualOrderCheck, CancelAndHandOver) {
    SymbolState manual_working = flat_row();
    manual_working.working = true;
    manual_working.pending_order_id = "L7";
    manual_working.pending_side = OrderSide::buy;
    manual_working.pending_qty = 10;
    manual_working.pending_limit_price = 187.5;
    manual_working.pending_manual = true;
    SymbolState bot_working = manual_working;
    bot_working.pending_manual = false;
    // Only working is set, without an id or a side: an order whose details are not known yet must
    // block the hand-over too.
    SymbolState manual_busy = long_row(5, true);
    manual_busy.working = true;
    expect_cases({
        {"cancel a manual order", request(ManualOrderKind::cancel, 0, 0), manual_working, kNoChange, "", "buy", ""},
        {"cancel with only a bot order", request(ManualOrderKind::cancel, 0, 0), bot_working, kNoChange,
         "No working manual order on AAPL.", "", ""},
        {"hand over a bot position", request(ManualOrderKind::hand_to_bot, 0, 0), long_row(5, false), kNoChange,
         "AAPL is not a manual position.", "", ""},
        {"hand over while an order works", request(ManualOrderKind::hand_to_bot, 0, 0), manual_busy, kNoChange,
         "An order is working on AAPL. Wait for it or cancel it first.", "", ""},
        {"hand over", request(ManualOrderKind::hand_to_bot, 0, 0), long_row(5, true), kNoChange, "", "", ""},
        {"unknown kind", request(static_cast<ManualOrderKind>(9), 1, 1), flat_row(), kNoChange,
         "Unknown manual order kind.", "", ""},
    });
    // The table compares texts only, so the figures copied from the working order are checked
    // here.
    const ManualOrderCheck cancel =
        check_manual_order(request(ManualOrderKind::cancel, 0, 0), manual_working, open_desk());
    EXPECT_EQ(cancel.qty, 10);
    EXPECT_DOUBLE_EQ(cancel.price, 187.5);
}

// One row is taken through its life: shares held with no order, then flat, then an order in
// flight, then cancelled. A manual flag is stale once nothing on the row backs it, and
// pending_manual needs a working order while manual_entry needs shares or a working order.
TEST(ManualOrderCheck, StaleFlagsAndCancelledFields) {
    SymbolState row = long_row(5, true);
    row.pending_manual = true;
    clear_stale_manual_flags(row);
    EXPECT_FALSE(row.pending_manual);
    EXPECT_TRUE(row.manual_entry) << "shares keep the position manual";
    // Without shares or an order, the manual mark and the manual stop must both go, or the next
    // position on this ticker would inherit them.
    row.set_position(0, 0);
    row.manual_stop = 90;
    clear_stale_manual_flags(row);
    EXPECT_FALSE(row.manual_entry);
    EXPECT_EQ(row.manual_stop, 0);

    // Flat but working: the buy may still fill, and the fill has to be known as manual.
    SymbolState working = flat_row();
    working.working = true;
    working.pending_manual = true;
    working.manual_entry = true;
    clear_stale_manual_flags(working);
    EXPECT_TRUE(working.pending_manual) << "an order in flight keeps its flags";

    working.pending_order_id = "L7";
    working.pending_client_id = "kvm-AAPL-buy-10-18750-1";
    working.pending_side = OrderSide::buy;
    working.planned_buy_limit = 187.5;
    working.planned_buy_qty = 10;
    working.entry_lock = true;
    // The row holds no shares, so once the order is gone manual_entry must go as well.
    clear_canceled_order_fields(working, true);
    EXPECT_FALSE(working.working);
    EXPECT_TRUE(working.pending_order_id.empty());
    EXPECT_TRUE(working.pending_client_id.empty()) << "a later order must not reuse the cancelled order's id";
    EXPECT_FALSE(working.pending_side.has_value());
    EXPECT_FALSE(working.entry_lock);
    EXPECT_EQ(working.planned_buy_qty, 0);
    EXPECT_FALSE(working.manual_entry);
}

// Two decimals from 1 upwards and four below it, as the check rounds them. Zero is the exception
// below 1 and is shown as "0.00".
TEST(ManualOrderCheck, PriceText) {
    EXPECT_EQ(manual_price_text(187.5), "187.50");
    EXPECT_EQ(manual_price_text(0.45123), "0.4512");
    EXPECT_EQ(manual_price_text(0), "0.00");
    EXPECT_EQ(manual_price_text(1), "1.00");
    EXPECT_EQ(manual_price_text(620'000), "620000.00");
}

// A quote can say anything: the trader's refusal shows a bid no price
// reaches in a few characters, not in hundreds of digits.
TEST(ManualOrderCheck, AQuoteNoPriceReachesIsShownShortInTheRefusal) {
    EXPECT_EQ(manual_price_text(1e308), "1e+308");
    EXPECT_EQ(manual_price_text(-1e300), "-1e+300");
    EXPECT_EQ(manual_price_text(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(manual_price_text(std::numeric_limits<double>::infinity()), "inf");
    ManualOrderContext context = open_desk();
    // Fixed notation would need 309 digits before the decimal point for this bid. A limit of 99
    // lies far below the 5% band, so the refusal has to print it.
    context.bid = 1e308;
    const ManualOrderCheck check =
        check_manual_order(request(ManualOrderKind::limit_sell, 5, 99), long_row(10, true), context);
    EXPECT_FALSE(check.ok);
    EXPECT_NE(check.message.find("under the bid (1e+308)"), std::string::npos) << check.message;
    EXPECT_LT(check.message.size(), 100U) << check.message;
}

}  // namespace
}  // namespace kestrune
