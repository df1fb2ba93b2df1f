#include "orders/account_gates.h"

#include <limits>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A long entry that every gate lets through.
AccountGateInputs passing() {
    AccountGateInputs in;
    in.action = EntryAction::buy;
    in.signed_score = 0.7;
    in.long_line = 0.35;
    in.short_line = -0.35;
    in.open_count = 0;
    in.open_cap = 2;
    in.settled_cash = 5000;
    in.equity = 10000;
    in.cash = 5000;
    in.unused_equity = 5000;
    in.day_trades_used = 0;
    in.day_trade_limit = 3;
    return in;
}

struct Case {
    const char* name;
    void (*change)(AccountGateInputs&);
    const char* message;  // "" when the gate passes
};

void expect_cases(GateResult (*gate)(const AccountGateInputs&), const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        AccountGateInputs in = passing();
        c.change(in);
        const GateResult result = gate(in);
        EXPECT_EQ(result.ok, std::string(c.message).empty()) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CashAccountGate, RowsInOrder) {
    expect_cases(cash_account_gate,
                 {
                     {"passes", [](AccountGateInputs&) {}, ""},
                     {"short", [](AccountGateInputs& in) { in.short_entry = true; }, "Cash account — shorts are off."},
                     {"SAFE", [](AccountGateInputs& in) { in.action = EntryAction::safe; },
                      "Cash account — waiting for a full BUY. SAFE is a split, half-size signal."},
                     {"under the line", [](AccountGateInputs& in) { in.signed_score = 0.3499; },
                      "Cash account — signed S is under the long line."},
                     {"on the line", [](AccountGateInputs& in) { in.signed_score = 0.35; }, ""},
                     {"no score", [](AccountGateInputs& in) { in.signed_score = kNaN; },
                      "Cash account — signed S is under the long line."},
                     {"cap full", [](AccountGateInputs& in) { in.open_count = 2; },
                      "Cash account — open-stock cap is full."},
                     {"cap 0 counts as 1", [](AccountGateInputs& in) { in.open_cap = 0, in.open_count = 1; },
                      "Cash account — open-stock cap is full."},
                     {"cap 0, nothing open", [](AccountGateInputs& in) { in.open_cap = 0; }, ""},
                     {"settled 0.99", [](AccountGateInputs& in) { in.settled_cash = 0.99; },
                      "Cash account — no settled cash. A sale is spendable the next business morning. A deposit "
                      "has to clear."},
                     {"settled 1.00", [](AccountGateInputs& in) { in.settled_cash = 1.0; }, ""},
                     {"settlements unknown", [](AccountGateInputs& in) { in.settled_cash_unknown = true; },
                      "Cash account — pending settlements cannot be read or saved. No new buys until they can."},
                     {"unknown after the signal rows",
                      [](AccountGateInputs& in) { in.settled_cash_unknown = true, in.action = EntryAction::safe; },
                      "Cash account — waiting for a full BUY. SAFE is a split, half-size signal."},
                 });
}

TEST(MarginAccountGate, RowsInOrder) {
    expect_cases(
        margin_account_gate,
        {
            {"passes", [](AccountGateInputs&) {}, ""},
            {"short SAFE", [](AccountGateInputs& in) { in.short_entry = true, in.action = EntryAction::safe; },
             "Margin account — shorts wait for a full short signal. SAFE is skipped."},
            {"long SAFE", [](AccountGateInputs& in) { in.action = EntryAction::safe; },
             "Margin account — waiting for a full BUY. SAFE is a split, half-size signal."},
            {"short not through", [](AccountGateInputs& in) { in.short_entry = true, in.signed_score = -0.34; },
             "Margin account — signed S is not through the short line."},
            {"short through", [](AccountGateInputs& in) { in.short_entry = true, in.signed_score = -0.35; }, ""},
            {"long under", [](AccountGateInputs& in) { in.signed_score = 0.2; },
             "Margin account — signed S is under the long line."},
            {"cap full", [](AccountGateInputs& in) { in.open_count = 3; }, "Margin account — open-stock cap is full."},
            {"cap full on a short", [](AccountGateInputs& in) { in.short_entry = true, in.signed_score = -0.9, in.open_count = 2; },
             "Margin account — open-stock cap is full."},
            {"equity 1999.99", [](AccountGateInputs& in) { in.equity = 1999.99; },
             "Margin account — equity is under $2,000. Brokers restrict margin below that."},
            {"equity 2000", [](AccountGateInputs& in) { in.equity = 2000; }, ""},
            {"margin call before debit", [](AccountGateInputs& in) { in.margin_call = 10, in.cash = -500; },
             "Margin account — Tradier is showing a margin call. No new buys until it clears."},
            {"cash -1", [](AccountGateInputs& in) { in.cash = -1; }, ""},
            {"cash -1.01", [](AccountGateInputs& in) { in.cash = -1.01; },
             "Margin account — the account is already borrowing. No new buys until the debit is paid."},
            {"no unused equity", [](AccountGateInputs& in) { in.unused_equity = 0.99; },
             "Margin account — no unused equity. New buys do not use 2x buying power."},
        });
}

TEST(PatternDayGate, RowsInOrderAndTheLastSlot) {
    expect_cases(
        pattern_day_gate,
        {
            {"passes", [](AccountGateInputs&) {}, ""},
            {"history unknown with slots left", [](AccountGateInputs& in) { in.day_trades_unknown = true; },
             "Day-trade history cannot be read or saved — no new day entry."},
            {"limit reached", [](AccountGateInputs& in) { in.day_trades_used = 3; },
             "Pattern-day limit reached — no new day entry."},
            {"limit 0 counts as 1", [](AccountGateInputs& in) { in.day_trade_limit = 0, in.day_trades_used = 1; },
             "Pattern-day limit reached — no new day entry."},
            {"used 1 of 1", [](AccountGateInputs& in) { in.day_trade_limit = 1, in.day_trades_used = 1; },
             "Pattern-day limit reached — no new day entry."},
            {"SAFE", [](AccountGateInputs& in) { in.action = EntryAction::safe; },
             "Day-trade slot reserved for a full BUY. SAFE would spend it on a split signal."},
            {"two slots ignore the lines", [](AccountGateInputs& in) { in.day_trades_used = 1, in.signed_score = 0.1; },
             ""},
            {"last slot, long at 0.49", [](AccountGateInputs& in) { in.day_trades_used = 2, in.signed_score = 0.49; },
             "Last day-trade slot — day tape needs signed S at or above 0.50."},
            {"last slot, long at 0.50", [](AccountGateInputs& in) { in.day_trades_used = 2, in.signed_score = 0.50; },
             ""},
            {"last slot, line 0.60",
             [](AccountGateInputs& in) { in.day_trades_used = 2, in.long_line = 0.60, in.signed_score = 0.55; },
             "Last day-trade slot — day tape needs signed S at or above 0.50."},
            {"last slot, line 0.60 met",
             [](AccountGateInputs& in) { in.day_trades_used = 2, in.long_line = 0.60, in.signed_score = 0.60; }, ""},
            {"last slot, short at -0.49",
             [](AccountGateInputs& in) { in.short_entry = true, in.day_trades_used = 2, in.signed_score = -0.49; },
             "Last day-trade slot — day short needs signed S at or below -0.50."},
            {"last slot, short at -0.50",
             [](AccountGateInputs& in) { in.short_entry = true, in.day_trades_used = 2, in.signed_score = -0.50; }, ""},
            {"last slot, no score", [](AccountGateInputs& in) { in.day_trades_used = 2, in.signed_score = kNaN; },
             "Last day-trade slot — day tape needs signed S at or above 0.50."},
        });
}

TEST(PdtLimitReached, OnlyWithProtection) {
    EXPECT_TRUE(pdt_limit_reached(true, 3, 3, false));
    EXPECT_TRUE(pdt_limit_reached(true, 0, 0, false));
    EXPECT_FALSE(pdt_limit_reached(true, 2, 3, false));
    EXPECT_FALSE(pdt_limit_reached(false, 5, 3, false));
    EXPECT_TRUE(pdt_limit_reached(true, 0, 3, true)) << "an unknown history counts as the limit";
    EXPECT_FALSE(pdt_limit_reached(false, 0, 3, true));
}

}  // namespace
}  // namespace kestrune
