/*
 * Tests the way from a quote to an entry order: choosing a price, planning a limit, fixing the
 * ticket limit, deciding when it may go out, and sizing it. Exact examples pin the rules one at a
 * time. Two broader tests then run damaged and extreme inputs through the ticket limit and the
 * sizing, checking bounds instead of exact results. Unusable input must end in a limit of 0 or in
 * zero shares with a named gate, so a caller can treat 0 as nothing to send.
 */
#include "desk_core/entry_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using kestrune::EntryLimitInput;
using kestrune::EntrySizingInput;
using kestrune::OrderSide;
using kestrune::Quote;
using kestrune::SettingsRecord;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The remaining Quote fields keep their defaults, so the tests depend on these three prices alone.
Quote quote(double bid, double ask, double last) {
    Quote q;
    q.bid = bid;
    q.ask = ask;
    q.last = last;
    return q;
}

// Many cent values have no exact binary form, so the price times 100 may miss the whole number by
// a tiny amount; the tolerance is a millionth of a cent.
bool on_whole_cents(double price) { return std::abs(price * 100 - std::round(price * 100)) < 1e-6; }

TEST(MarketableQuotePrice, TakesTheFarSideThenFallsBackInOrder) {
    EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(10, 10.1, 10.05), OrderSide::buy, 9), 10.1);
    EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(10, 10.1, 10.05), OrderSide::buy_to_cover, 9), 10.1);
    EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(10, 10.1, 10.05), OrderSide::sell_short, 9), 10);
    EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(10, 10.1, 10.05), OrderSide::sell, 9), 10);
    // With no ask, a buy takes the last trade before the bid. The next check removes the last
    // trade too and gets the bid of 10; the fallback is used only when the quote offers nothing.
    EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(10, 0, 10.05), OrderSide::buy, 9), 10.05);
    EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(10, 0, 0), OrderSide::buy, 9), 10);
    EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(0, 10.1, 0), OrderSide::sell, 9), 10.1);
    EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(0, 0, 0), OrderSide::buy, 9), 9);
    // NaN, infinite and negative prices count as missing, and so does the NaN fallback, which
    // leaves 0.
    EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(kNaN, kInf, -1), OrderSide::buy, kNaN), 0);
}

TEST(PassiveQuotePrice, JoinsTheNearSideElseTakesTheFarOne) {
    EXPECT_DOUBLE_EQ(kestrune::passive_quote_price(quote(10, 10.1, 10.05), OrderSide::buy, 9), 10);
    EXPECT_DOUBLE_EQ(kestrune::passive_quote_price(quote(10, 10.1, 10.05), OrderSide::sell_short, 9), 10.1);
    // The last trade is 0 here as well, so the ask is the only price left in the quote, and it is
    // preferred to the fallback of 9.
    EXPECT_DOUBLE_EQ(kestrune::passive_quote_price(quote(0, 10.1, 0), OrderSide::buy, 9), 10.1);
}

// Neither side of a crossed book is a price: the last trade, else the
// fallback, else nothing.
TEST(QuotePrices, ACrossedBookIsNoPrice) {
    // The bid of 200 is above the ask of 100, so both sides are dropped whichever way the order
    // goes.
    for (const OrderSide side : {OrderSide::buy, OrderSide::sell, OrderSide::sell_short, OrderSide::buy_to_cover}) {
        EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(200, 100, 0), side, 9), 9);
        EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(200, 100, 0), side, 0), 0);
        EXPECT_DOUBLE_EQ(kestrune::marketable_quote_price(quote(200, 100, 150.5), side, 9), 150.5);
        EXPECT_DOUBLE_EQ(kestrune::passive_quote_price(quote(200, 100, 0), side, 9), 9);
    }
}

TEST(PlanEntryLimit, RoundsAwayFromOverpayingAndKeepsTheBetterOlderPlan) {
    // The first argument is the older plan and 0 means there is none. A buy rounds down, 10.019 to
    // 10.01, and keeps an older plan that is lower; a short rounds 9.991 up to 10.00 and keeps an
    // older one that is higher.
    EXPECT_DOUBLE_EQ(kestrune::plan_entry_limit(0, 10.019, false), 10.01);
    EXPECT_DOUBLE_EQ(kestrune::plan_entry_limit(10.00, 10.019, false), 10.00);
    EXPECT_DOUBLE_EQ(kestrune::plan_entry_limit(0, 9.991, true), 10.00);
    EXPECT_DOUBLE_EQ(kestrune::plan_entry_limit(10.05, 9.991, true), 10.05);
    EXPECT_DOUBLE_EQ(kestrune::plan_entry_limit(kNaN, kNaN, false), 0);
    EXPECT_DOUBLE_EQ(kestrune::plan_entry_limit(-3, 0, true), 0);
}

TEST(EntryTicketLimit, TakesTheAskUpToThePlan) {
    // The fields are, in order, short side, plan, fallback price and whether to join the near
    // side. The ask of 10.10 is cut to the plan of 10.05, while an ask of 10.02 is taken as it is.
    // For the short the plan is a lower bound instead.
    const EntryLimitInput buy{false, 10.05, 10.0, false};
    EXPECT_DOUBLE_EQ(kestrune::entry_ticket_limit(quote(10.0, 10.10, 10.05), buy), 10.05);
    EXPECT_DOUBLE_EQ(kestrune::entry_ticket_limit(quote(10.0, 10.02, 10.01), buy), 10.02);
    const EntryLimitInput short_sale{true, 10.05, 10.1, false};
    EXPECT_DOUBLE_EQ(kestrune::entry_ticket_limit(quote(10.0, 10.10, 10.05), short_sale), 10.05);
    EXPECT_DOUBLE_EQ(kestrune::entry_ticket_limit(quote(10.08, 10.10, 10.09), short_sale), 10.08);
}

TEST(EntryTicketLimit, FlatBandsJoinTheNearSide) {
    // The last field now asks to join: the buy rests at the bid of 10.0 although the plan would
    // allow the ask of 10.02, and the short rests at the ask.
    const EntryLimitInput buy{false, 10.05, 10.0, true};
    EXPECT_DOUBLE_EQ(kestrune::entry_ticket_limit(quote(10.0, 10.02, 10.01), buy), 10.0);
    const EntryLimitInput short_sale{true, 9.90, 10.0, true};
    EXPECT_DOUBLE_EQ(kestrune::entry_ticket_limit(quote(10.0, 10.02, 10.01), short_sale), 10.02);
}

// Whatever the quote, a ticket limit is 0 (nothing sent) or a positive price
// on whole cents that never pays more than the plan (buy) or sells below it
// (short).
TEST(EntryTicketLimit, NeverZeroNegativeUnboundedOrBeyondThePlan) {
    // The lists are fully crossed: 10 quotes, 8 plans, 5 fallbacks and four flag pairs give 1,600
    // calls. 1e-12 is a positive price that rounds down to no cents at all.
    const std::vector<Quote> quotes = {
        quote(10, 10.1, 10.05),   quote(0, 0, 0),         quote(kNaN, kNaN, kNaN), quote(kInf, kInf, kInf),
        quote(-1, -2, -3),        quote(10.2, 10.0, 10.1),  // crossed
        quote(0, 10.1, 0),        quote(10.0, 0, 0),      quote(1e300, 1e300, 1e300), quote(0, 0, 1e-12),
    };
    const std::vector<double> plans = {10.05, 0, -1, kNaN, kInf, 1e-9, 10.019, 1e12};
    const std::vector<double> fallbacks = {10.0, 0, kNaN, -5, kInf};
    for (const Quote& q : quotes) {
        for (double plan : plans) {
            for (double fallback : fallbacks) {
                for (bool short_side : {false, true}) {
                    for (bool join : {false, true}) {
                        const double limit = kestrune::entry_ticket_limit(q, {short_side, plan, fallback, join});
                        // The trace lives for one pass of the innermost loop and names the inputs
                        // if a check fails; without it a failure could not be tied to its
                        // combination.
                        SCOPED_TRACE(testing::Message() << "bid " << q.bid << " ask " << q.ask << " last " << q.last
                                                        << " plan " << plan << " fallback " << fallback
                                                        << " short " << short_side << " join " << join);
                        ASSERT_TRUE(std::isfinite(limit));
                        ASSERT_GE(limit, 0);
                        // 0 is a valid answer for any combination, so the checks below apply only
                        // to limits that would be sent.
                        if (limit == 0) continue;
                        EXPECT_TRUE(on_whole_cents(limit));
                        // An infinite plan must therefore give 0, even beside a good quote.
                        ASSERT_TRUE(std::isfinite(plan) && plan > 0) << "a limit came from no plan";
                        if (short_side) {
                            // With the plan at 10.019 a short must round up to at least 10.02 and
                            // a buy down to at most 10.01; rounding the wrong way would cross the
                            // plan.
                            EXPECT_GE(limit, plan - 1e-9);
                        } else {
                            EXPECT_LE(limit, plan + 1e-9);
                        }
                    }
                }
            }
        }
    }
}

TEST(TicketTiming, SendsWhenTradableOrStagedLiveElseShowsTheRestingPrice) {
    using kestrune::TicketTimingInput;
    // The first field is a numeric code: 1 and 4 are tradable at once here, while 2 and 3 have to
    // wait and produce the buy and the short wording.
    const auto open = kestrune::ticket_timing(TicketTimingInput{4, true, false, false, 10.01});
    EXPECT_TRUE(open.tradable_now);
    EXPECT_TRUE(open.waiting_line.empty());
    EXPECT_TRUE(kestrune::ticket_timing(TicketTimingInput{1, false, false, false, 10.01}).tradable_now);

    // Differs from the waiting case below only in the third field, which turns waiting into
    // staging.
    const auto staged = kestrune::ticket_timing(TicketTimingInput{2, true, true, false, 10.01});
    EXPECT_FALSE(staged.tradable_now);
    EXPECT_TRUE(staged.stage);

    const auto before_open = kestrune::ticket_timing(TicketTimingInput{2, true, false, false, 10.01});
    EXPECT_FALSE(before_open.tradable_now || before_open.stage);
    EXPECT_EQ(before_open.waiting_line, "Overnight buy cap $10.01 \u2014 will rest the day-limit ~15 min before the open");
    // With the last field set the ticket is not staged, even though the third field is set as
    // well. The price is printed with two decimals, 10.5 as $10.50.
    const auto frozen = kestrune::ticket_timing(TicketTimingInput{3, true, true, true, 10.5});
    EXPECT_FALSE(frozen.tradable_now || frozen.stage);
    EXPECT_EQ(frozen.waiting_line,
              "Overnight short floor $10.50 \u2014 frozen so Tradier can process the last change before the open");
}

// Costs, the reward floor and the probability tilt are zero, so a size follows from the risk
// budget, the stop distance and the caps alone.
SettingsRecord plain_book() {
    SettingsRecord book;
    book.slippage_bps = 0;
    book.commission_per_share = 0;
    book.min_rr = 0;
    book.max_dollar_risk_pct = 5;
    book.max_trade_risk_pct = 5;
    book.max_position_pct = 25;
    book.probability_size_tilt = 0;
    return book;
}

// At an entry of 1 a share costs one dollar, so share counts read as dollars. With plain_book the
// risk budget is 5 % of 100,000 = 5,000 dollars, and 5,000 / 0.5 = 10,000 shares, under the 25,000
// of the position cap.
EntrySizingInput plain_entry() {
    EntrySizingInput in;
    in.equity = 100'000;
    in.score = 50;
    in.entry = 1;
    in.stop_distance = 0.5;
    in.regime = "NEUTRAL";
    in.size_mult = 1;
    return in;
}

TEST(SizeEntry, AccountModeCapsRiskAndSetsThePositionShareByOpenCap) {
    SettingsRecord desk;
    // An open cap of 2 is what leads to the 40 % share in account mode; the book's own 25 %
    // applies outside it.
    desk.cash_max_open = 2;
    desk.max_adv_pct = 2;
    EntrySizingInput in = plain_entry();
    // The book's 5 % risk would buy 10,000 shares; the account mode's 2.5 % buys 5,000.
    EXPECT_EQ(kestrune::size_entry(in, plain_book(), desk).shares, 10'000);
    in.account_mode = true;
    EXPECT_EQ(kestrune::size_entry(in, plain_book(), desk).shares, 5'000);

    // With risk no limit, the position share is 40 % for two open names
    // although the book says 25 %.
    in.stop_distance = 0.001;
    EXPECT_EQ(kestrune::size_entry(in, plain_book(), desk).shares, 40'000);
    in.account_mode = false;
    EXPECT_EQ(kestrune::size_entry(in, plain_book(), desk).shares, 25'000);
}

TEST(SizeEntry, AverageVolumeCapsAndFloors) {
    SettingsRecord desk;
    desk.min_entry_dollar_vol = 1'000'000;
    desk.max_adv_pct = 2;
    EntrySizingInput in = plain_entry();
    in.entry = 10;
    in.stop_distance = 1;  // 5,000 dollars of risk: 5,000 shares, 2,500 after the position cap

    in.average_volume = 0;  // no figure: neither cap applies
    EXPECT_EQ(kestrune::size_entry(in, plain_book(), desk).shares, 2'500);

    in.average_volume = 50'000;  // 500,000 dollars a day: under the floor
    auto size = kestrune::size_entry(in, plain_book(), desk);
    EXPECT_EQ(size.shares, 0);
    EXPECT_EQ(size.gate, "dollar_volume_floor");
    EXPECT_EQ(size.reason, "Average dollar volume is under the entry floor");

    // At 10 dollars this is exactly the floor of 1,000,000 dollars a day, so meeting the floor is
    // enough to pass it.
    in.average_volume = 100'000;  // 2 % is 2,000 shares
    EXPECT_EQ(kestrune::size_entry(in, plain_book(), desk).shares, 2'000);

    // The floor has to go first: 40 shares at 10 dollars is only 400 dollars a day and would be
    // refused there, before the ADV cap is reached.
    desk.min_entry_dollar_vol = 0;
    in.average_volume = 40;  // 2 % is under one share
    size = kestrune::size_entry(in, plain_book(), desk);
    EXPECT_EQ(size.shares, 0);
    EXPECT_EQ(size.gate, "adv_cap");
    EXPECT_EQ(size.gate_text, "ADV cap under 1 share");
}

TEST(SizeEntry, NeverBuysMoreThanTheBuyingPower) {
    SettingsRecord desk;
    EntrySizingInput in = plain_entry();
    in.entry = 10;
    in.stop_distance = 1;
    // Risk and position caps allow 2,500 shares. The buying power allows 1,234.5, which rounds
    // down; rounding up would cost 12,350 dollars.
    in.buying_power = 12'345;
    EXPECT_EQ(kestrune::size_entry(in, plain_book(), desk).shares, 1'234);
    // Half a share rounds down to none, and the refusal names the buying power as its cause.
    in.buying_power = 5;
    const auto size = kestrune::size_entry(in, plain_book(), desk);
    EXPECT_EQ(size.shares, 0);
    EXPECT_EQ(size.gate, "size_buying_power");
}

TEST(SizeEntry, RefusalsMapToTheirGateCodes) {
    SettingsRecord desk;
    EntrySizingInput in = plain_entry();
    in.stop_distance = 0;  // a zero ATR leaves no stop distance
    EXPECT_EQ(kestrune::size_entry(in, plain_book(), desk).gate, "size_blocked");
    in = plain_entry();
    // A regime of UNKNOWN leaves no risk budget, although equity, entry and stop are all usable.
    in.regime = "UNKNOWN";
    EXPECT_EQ(kestrune::size_entry(in, plain_book(), desk).gate, "size_zero_budget");
    in = plain_entry();
    // The reward is 0.1 against a stop of 0.5, a ratio of 0.2 where the book below demands 2. The
    // score premium is set to 0 so that this demand is not shifted.
    in.target_distance = 0.1;
    SettingsRecord book = plain_book();
    book.min_rr = 2;
    book.min_rr_score_premium = 0;
    EXPECT_EQ(kestrune::size_entry(in, book, desk).gate, "size_rr_after_costs");
    // The code is looked up from the refusal text, so a change of wording has to be made on both
    // sides.
    EXPECT_EQ(kestrune::size_gate_code("Size rounded to 0"), "size_buying_power");
    EXPECT_EQ(kestrune::size_gate_code("Stop too tight"), "size_stop_too_tight");
}

// p_win is the estimated chance of a win; the other figures are passed to the sizing as they
// stand, including NaN and infinity.
struct SizingCase {
    const char* what;
    double equity, buying_power, entry, stop_distance, average_volume, size_mult, p_win;
};

void PrintTo(const SizingCase& c, std::ostream* os) { *os << c.what; }

class SizingInvariant : public ::testing::TestWithParam<SizingCase> {};

// No size above the plan's caps whatever the inputs: the buying power, the
// ADV cap; nothing at all from an unusable input.
TEST_P(SizingInvariant, NeverAboveBuyingPowerOrAdvCap) {
    const SizingCase& c = GetParam();
    SettingsRecord desk;
    desk.max_adv_pct = 2;
    desk.min_entry_dollar_vol = 0;
    SettingsRecord book = plain_book();
    // The tilt is on, and the win and loss figures below are filled in, so the caps are tested
    // with the probability allowed to influence the size.
    book.probability_size_tilt = 1;
    for (bool short_side : {false, true}) {
        for (bool account_mode : {false, true}) {
            EntrySizingInput in = plain_entry();
            in.equity = c.equity;
            in.buying_power = c.buying_power;
            in.cash_cap = c.buying_power;
            in.entry = c.entry;
            in.stop_distance = c.stop_distance;
            in.average_volume = c.average_volume;
            in.size_mult = c.size_mult;
            in.p_win = c.p_win;
            in.samples = 100;
            in.has_win_loss = true;
            in.win_r = 2;
            in.loss_r = 1;
            in.short_side = short_side;
            in.account_mode = account_mode;
            const auto size = kestrune::size_entry(in, book, desk);
            ASSERT_GE(size.shares, 0);
            if (size.shares == 0) {
                // A refusal must say why: zero shares with an empty gate fails.
                EXPECT_FALSE(size.gate.empty());
                continue;
            }
            EXPECT_TRUE(std::isfinite(c.entry) && c.entry > 0);
            EXPECT_TRUE(std::isfinite(c.stop_distance) && c.stop_distance > 0);
            // A NaN or zero buying power gives no figure to compare with, so this bound is
            // skipped; the equity bound at the end still applies.
            if (std::isfinite(c.buying_power) && c.buying_power > 0) {
                EXPECT_LE(size.shares * c.entry, c.buying_power + 1e-6);
            }
            if (std::isfinite(c.average_volume) && c.average_volume > 0) {
                // 0.02 repeats the max_adv_pct of 2 set above. Rounding down means a volume of 120
                // allows 2 shares, not 2.4.
                EXPECT_LE(size.shares, std::floor(c.average_volume * 0.02));
            }
            // Half the equity is the largest position share expected in either mode. A comparison
            // with NaN is false, so the NaN equity row passes only if no shares come back.
            EXPECT_LE(size.shares * c.entry, c.equity * 0.5 + 1e-6);
        }
    }
}

// Most rows spoil one input of the plain row, which shows which input is at fault. With a buying
// power of 3 and an entry of 10 the answer has to be zero shares. The last row has so much equity
// at so low a price that the uncapped share count would fit no built-in integer type.
INSTANTIATE_TEST_SUITE_P(
    Table, SizingInvariant,
    ::testing::Values(SizingCase{"plain", 100'000, 50'000, 10, 0.5, 1e6, 1, 0.6},
                      SizingCase{"zero ATR stop", 100'000, 50'000, 10, 0, 1e6, 1, 0.6},
                      SizingCase{"NaN stop", 100'000, 50'000, 10, kNaN, 1e6, 1, 0.6},
                      SizingCase{"NaN entry", 100'000, 50'000, kNaN, 0.5, 1e6, 1, 0.6},
                      SizingCase{"zero entry", 100'000, 50'000, 0, 0.5, 1e6, 1, 0.6},
                      SizingCase{"negative entry", 100'000, 50'000, -10, 0.5, 1e6, 1, 0.6},
                      SizingCase{"infinite entry", 100'000, 50'000, kInf, 0.5, 1e6, 1, 0.6},
                      SizingCase{"NaN equity", kNaN, 50'000, 10, 0.5, 1e6, 1, 0.6},
                      SizingCase{"zero equity", 0, 50'000, 10, 0.5, 1e6, 1, 0.6},
                      SizingCase{"NaN buying power", 100'000, kNaN, 10, 0.5, 1e6, 1, 0.6},
                      SizingCase{"tiny buying power", 100'000, 3, 10, 0.5, 1e6, 1, 0.6},
                      SizingCase{"NaN volume", 100'000, 50'000, 10, 0.5, kNaN, 1, 0.6},
                      SizingCase{"thin volume", 100'000, 50'000, 10, 0.5, 120, 1, 0.6},
                      SizingCase{"huge volume", 100'000, 1e12, 0.01, 1e-6, 1e15, 1, 0.6},
                      SizingCase{"NaN multiplier", 100'000, 50'000, 10, 0.5, 1e6, kNaN, 0.6},
                      SizingCase{"NaN win chance", 100'000, 50'000, 10, 0.5, 1e6, 1, kNaN},
                      SizingCase{"huge equity", 1e300, 0, 0.01, 1e-9, 0, 1, 0.9}));

}  // namespace
