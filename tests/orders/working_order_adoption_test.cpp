/*
 * Pins down how working broker orders are tied to per-symbol rows, and when a resting overnight
 * entry is repriced. The adoption tests build a map of rows and a list of orders, run a pass for
 * one side, then read the changed rows together with the adopted, imported and duplicates lists.
 * The repricing test needs no map: it hands one row, a wanted limit and a phase to
 * overnight_reprice_step and compares the step it picks.
 */
#include "orders/working_order_adoption.h"

#include <gtest/gtest.h>

#include "foundation/time/market_session.h"

namespace kestrune {
namespace {

// Builds an open limit order. remaining_quantity is left alone, and rows adopted from such orders
// are expected to carry the full quantity; the market order test sets it to show that the unfilled
// part counts instead.
BrokerOrder entry_order(std::string id, std::string symbol, OrderSide side, double price, std::int64_t qty = 10) {
    BrokerOrder order;
    order.id = std::move(id);
    order.symbol = std::move(symbol);
    order.side = side;
    order.status = "open";
    order.type = "limit";
    order.quantity = qty;
    order.price = price;
    return order;
}

using Duplicates = std::vector<std::pair<std::string, std::string>>;

TEST(WorkingDayOrderAdoption, AKnownIdWinsElseTheBestPriceAndTheRestAreDuplicates) {
    struct Case {
        const char* known_id;
        OrderSide side;
        const char* adopted;
        const char* duplicate;
    };
    // With no known id the cheaper buy wins, 49.20 over 49.50, while for a short the dearer order
    // wins. In the second and fourth cases the row already names the order with the worse price
    // and must keep it, so the id counts before the price.
    const Case cases[] = {
        {"", OrderSide::buy, "B2", "B1"},
        {"B1", OrderSide::buy, "B1", "B2"},
        {"", OrderSide::sell_short, "B1", "B2"},
        {"B2", OrderSide::sell_short, "B2", "B1"},
    };
    for (const Case& c : cases) {
        std::unordered_map<std::string, SymbolState> rows;
        rows["AAPL"].symbol = "AAPL";
        // Only the id is set, so the checks below show that adoption fills in the rest even when
        // the row knew its order.
        rows["AAPL"].pending_order_id = c.known_id;
        const std::vector<BrokerOrder> orders = {entry_order("B1", "AAPL", c.side, 49.50),
                                                 entry_order("B2", "AAPL", c.side, 49.20)};
        DayOrderAdoption out;
        adopt_working_day_orders(rows, orders, c.side, out);
        const SymbolState& row = rows["AAPL"];
        EXPECT_EQ(row.pending_order_id, c.adopted) << c.known_id;
        EXPECT_TRUE(row.working);
        EXPECT_EQ(out.duplicates, (Duplicates{{"AAPL", c.duplicate}})) << c.known_id;
        EXPECT_EQ(out.adopted, std::vector<std::string>{"AAPL"});
        EXPECT_TRUE(out.imported.empty());
        EXPECT_EQ(row.pending_qty, 10);
        // planned_buy_qty carries the entry size for a short as well, despite its name.
        EXPECT_EQ(row.planned_buy_qty, 10);
        if (c.side == OrderSide::sell_short) {
            EXPECT_EQ(row.pending_side, OrderSide::sell_short);
            EXPECT_EQ(row.tape_side, "short");
        }
    }
}

// A row that follows an order the list does not show (the list left it out
// as untrue, or it ended unbooked) keeps following it: nothing of its
// symbol is adopted in its place, nor called a duplicate.
TEST(WorkingDayOrderAdoption, ARowFollowingAnUnlistedOrderAdoptsNoOther) {
    // The row follows a buy in both rounds. In the short round its order is of the other side and
    // still blocks B1 and B2.
    for (const OrderSide side : {OrderSide::buy, OrderSide::sell_short}) {
        std::unordered_map<std::string, SymbolState> rows;
        rows["AAPL"].symbol = "AAPL";
        rows["AAPL"].adopt("B7", {OrderSide::buy, 10, 49.0}, "open", 0, 0);
        const std::vector<BrokerOrder> orders = {entry_order("B1", "AAPL", side, 49.50),
                                                 entry_order("B2", "AAPL", side, 49.20)};
        DayOrderAdoption out;
        adopt_working_day_orders(rows, orders, side, out);
        EXPECT_EQ(rows["AAPL"].pending_order_id, "B7");
        EXPECT_EQ(rows["AAPL"].pending_side, OrderSide::buy);
        EXPECT_TRUE(out.adopted.empty());
        EXPECT_TRUE(out.duplicates.empty());
    }
}

// MSFT holds 5 shares, so its working buy is neither adopted nor called a duplicate. The stop and
// the filled order must not create a TSLA row, and the sell Q1 is not counted against N1.
TEST(WorkingDayOrderAdoption, ANewSymbolGetsARowAndAHeldRowIsLeftAlone) {
    std::unordered_map<std::string, SymbolState> rows;
    rows["MSFT"].symbol = "MSFT";
    rows["MSFT"].set_position(5, 300);
    BrokerOrder stop = entry_order("S9", "TSLA", OrderSide::buy, 0);
    stop.type = "stop";
    BrokerOrder done = entry_order("D1", "TSLA", OrderSide::buy, 200);
    done.status = "filled";
    const std::vector<BrokerOrder> orders = {entry_order("M1", "MSFT", OrderSide::buy, 290),
                                             entry_order("N1", "NVDA", OrderSide::buy, 100), stop, done,
                                             entry_order("Q1", "NVDA", OrderSide::sell, 120)};
    DayOrderAdoption out;
    adopt_working_day_orders(rows, orders, OrderSide::buy, out);
    EXPECT_EQ(out.imported, std::vector<std::string>{"NVDA"});
    EXPECT_EQ(rows["NVDA"].pending_order_id, "N1");
    EXPECT_DOUBLE_EQ(rows["NVDA"].planned_buy_limit, 100);
    EXPECT_TRUE(rows["MSFT"].pending_order_id.empty());
    // Reading through the index operator would insert the very row that must not exist.
    EXPECT_FALSE(rows.contains("TSLA"));
    EXPECT_TRUE(out.duplicates.empty());
}

// The trader's own buy, still working when the lot it added to went, is
// adopted as the trader's: what it fills is flagged the trader's lot, never
// one the bot manages.
TEST(WorkingDayOrderAdoption, TheTradersBuyIsAdoptedAsTheTradersOwn) {
    for (const bool traders : {true, false}) {
        std::unordered_map<std::string, SymbolState> rows;
        rows["AAPL"].symbol = "AAPL";
        BrokerOrder buy = entry_order("B1", "AAPL", OrderSide::buy, 49.50, 3);
        // The tags differ only in their prefix, so that alone decides whose order it is. Both
        // begin with kv, so the check has to look further than those letters.
        buy.tag = traders ? "kvm-AAPL-buy-3-4950-12345678" : "kv-AAPL-buy-3-4950-12345678";
        DayOrderAdoption out;
        adopt_working_day_orders(rows, {buy}, OrderSide::buy, out);
        const SymbolState& row = rows["AAPL"];
        EXPECT_EQ(row.pending_order_id, "B1");
        EXPECT_EQ(row.pending_manual, traders);
        EXPECT_EQ(row.manual_entry, traders);
    }
}

// The row follows the adopted order as a send would have left it: nothing
// of an earlier order (its price, the shares held when it went out) stays.
TEST(WorkingDayOrderAdoption, TheAdoptedOrderReplacesWhatTheRowKeptOfAnEarlierOne) {
    std::unordered_map<std::string, SymbolState> rows;
    // With no order id and no position the row is free to adopt. The fields set here would survive
    // if adoption wrote only what the new order supplies.
    SymbolState& kept = rows["AAPL"];
    kept.symbol = "AAPL";
    kept.pending_limit_price = 51;
    kept.qty_at_order = 7;
    kept.pending_status = "filled";
    BrokerOrder market = entry_order("M1", "AAPL", OrderSide::buy, 0, 12);
    market.type = "market";
    market.remaining_quantity = 8;
    DayOrderAdoption out;
    adopt_working_day_orders(rows, {market}, OrderSide::buy, out);
    const SymbolState& row = rows["AAPL"];
    EXPECT_EQ(row.pending_order_id, "M1");
    EXPECT_TRUE(row.working);
    EXPECT_EQ(row.pending_status, "open");
    EXPECT_EQ(row.pending_qty, 8) << "only the shares still to fill";
    EXPECT_EQ(row.pending_limit_price, 0) << "a market order has no limit";
    EXPECT_EQ(row.qty_at_order, 0) << "the row held no shares when the entry went out";
    EXPECT_EQ(row.planned_buy_qty, 8);
}

// The row's order rests at 50.00. A cut to 49.99 modifies the buy and a rise to 50.01 the short,
// while 49.995 is only half a cent away and changes nothing. In binary floating point 50.00 -
// 49.99 comes out slightly under 0.01, so a bare comparison with a cent would miss it.
TEST(OvernightReprice, ABuyIsCutByACentInWatchOrStageAndFrozenAfter) {
    struct Case {
        OrderSide side;
        double limit;
        int phase;
        RepriceStep step;
    };
    // The same cut is a modify in two phases and frozen in the other two, which keeps a change
    // that came too late apart from no change. A limit of 0 counts as no price, not as a deep cut.
    const Case cases[] = {
        {OrderSide::buy, 49.99, kPhaseWatch, RepriceStep::modify},
        {OrderSide::buy, 49.99, kPhaseStage, RepriceStep::modify},
        {OrderSide::buy, 49.995, kPhaseWatch, RepriceStep::none},
        {OrderSide::buy, 49.99, kPhaseFreeze, RepriceStep::frozen},
        {OrderSide::buy, 49.99, kPhaseOpen, RepriceStep::frozen},
        {OrderSide::buy, 50.10, kPhaseWatch, RepriceStep::none},
        {OrderSide::sell_short, 50.01, kPhaseWatch, RepriceStep::modify},
        {OrderSide::sell_short, 49.99, kPhaseWatch, RepriceStep::none},
        {OrderSide::sell, 49.00, kPhaseWatch, RepriceStep::none},
        {OrderSide::buy, 0, kPhaseWatch, RepriceStep::none},
    };
    for (const Case& c : cases) {
        SymbolState row;
        row.pending_side = c.side;
        row.pending_order_id = "B1";
        row.pending_limit_price = 50.00;
        EXPECT_EQ(overnight_reprice_step(row, c.limit, c.phase), c.step) << c.limit << " " << c.phase;
    }
    SymbolState idle;
    EXPECT_EQ(overnight_reprice_step(idle, 49, kPhaseWatch), RepriceStep::none);
}

}  // namespace
}  // namespace kestrune
