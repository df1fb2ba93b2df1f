/*
 * Checks when a resting entry order is pulled and which code and message come back. The tests
 * start from one buy that has been left behind and change a field or two, so a different result
 * can be traced to that change. An empty result means the order stays working.
 */
#include "desk_core/entry_pull.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using kestrune::OrderSide;
using kestrune::RestingEntry;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pulled as it stands: the ask is 11.00 - 10.00 = 1.00 above the limit, which is 1.00 ATR.
RestingEntry resting_buy() {
    RestingEntry e;
    e.market_open = true;
    e.side = OrderSide::buy;
    e.limit = 10.0;
    e.status = "open";
    e.ask = 11.0;
    e.bid = 10.9;
    e.atr = 1.0;
    e.rvol = 1.0;
    return e;
}

TEST(EntryPull, ARunawayTapePullsTheBuyWithItsDistanceInAtr) {
    const auto pull = kestrune::entry_pull(resting_buy());
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull->pass_code, "entry_limit_left_behind");
    EXPECT_EQ(pull->message,
              "Resting entry left behind (limit 10.00 vs 11.00, 1.00 ATR) \u2014 pulled; the next fire re-prices at the tape");
}

TEST(EntryPull, AShortIsMeasuredAgainstTheBid) {
    RestingEntry e = resting_buy();
    e.side = OrderSide::sell_short;
    // A short is left behind when the bid falls away under its limit: (12.00 - 10.90) / 1 = 1.10
    // ATR.
    e.limit = 12.0;
    const auto pull = kestrune::entry_pull(e);
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull->message,
              "Resting entry left behind (limit 12.00 vs 10.90, 1.10 ATR) \u2014 pulled; the next fire re-prices at the tape");
}

TEST(EntryPull, AClosedBookWindowPullsAnOrderStillNearTheTape) {
    RestingEntry e = resting_buy();
    // At 0.05 ATR from the limit distance gives no reason to pull, so the later pull can come from
    // book_closed alone.
    e.ask = 10.05;
    EXPECT_FALSE(kestrune::entry_pull(e));
    e.book_closed = true;
    const auto pull = kestrune::entry_pull(e);
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull->pass_code, "entry_signal_decayed");
    EXPECT_EQ(pull->message, "Resting entry at 10.00 pulled \u2014 its book's window CLOSED");
}

TEST(EntryPull, LeavesAloneWhatMustKeepWorking) {
    struct Case {
        const char* what;
        void (*change)(RestingEntry&);
    };
    const Case cases[] = {
        {"partially filled", [](RestingEntry& e) { e.status = "partially_filled"; }},
        {"partial", [](RestingEntry& e) { e.status = "partial"; }},
        {"market closed", [](RestingEntry& e) { e.market_open = false; }},
        {"shares held", [](RestingEntry& e) { e.qty = 5; }},
        {"closing side", [](RestingEntry& e) { e.side = OrderSide::sell; }},
        {"no order", [](RestingEntry& e) { e.side.reset(); }},
        {"no limit", [](RestingEntry& e) { e.limit = 0; }},
        {"NaN limit", [](RestingEntry& e) { e.limit = kNaN; }},
        {"NaN ask", [](RestingEntry& e) { e.ask = kNaN; }},
        {"zero ATR", [](RestingEntry& e) { e.atr = 0; }},
        {"NaN ATR", [](RestingEntry& e) { e.atr = kNaN; }},
        {"crossed quote under the limit", [](RestingEntry& e) { e.ask = 9.0; e.bid = 12.0; }},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one change from hiding the next.
        RestingEntry e = resting_buy();
        c.change(e);
        EXPECT_FALSE(kestrune::entry_pull(e)) << c.what;
    }
}

}  // namespace
