#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/manual_order_step.h"
#include "desk/pass_bars.h"
#include "desk/tradier_quote_reply.h"

namespace kestrune {
namespace {

using testing::HttpReply;

constexpr const char* kTicker = "KSTR";

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// An armed paper desk on Monday morning watching KSTR with the day_long
// book on, its bars and quotes from the fake Tradier; the test drives
// every pass and order itself.
class HeldExits : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void SetUp() override {
        folder.wall.set(testing::kPassMondayMorningMs);
        tradier.reply("GET", "/markets/clock", testing::clock_reply("open"));
        tradier.reply("GET", "/markets/history", HttpReply::text(200, testing::daily_history(250)));
        tradier.reply("GET", "/markets/timesales", HttpReply::text(200, testing::timesales(3, 390, 60, 50)));
        engine = make_engine(engine_options());
        engine->settings().set_book_enabled(BookKind::day_long, true);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        EXPECT_TRUE(engine->arm_orders().ok());
        ASSERT_TRUE(engine->add_to_monitor(kTicker, "long"));
    }

    // The quote the next pass and the next manual order read, stamped now.
    void quote(double bid, double ask, double last) {
        tradier.reply("GET", "/markets/quotes", testing::tradier_quote_reply(kTicker, bid, ask, last, folder.wall.now_ms()));
        ASSERT_TRUE(engine->broker_session().quotes({kTicker}).ok());
    }

    // One due pass of KSTR; the clocks then move past the row's pass interval.
    SymbolState pass() {
        drain_history(*engine);
        engine->passes().run(kTicker);
        SymbolState row = *engine->symbol_row(kTicker);
        folder.steady.advance(46'000);
        folder.wall.advance(46'000);
        return row;
    }

    // A manual order on the day book run by the worker step: its last result
    // as "status: message", or why it was not queued.
    std::string manual(ManualOrderKind kind, std::int32_t qty, double price) {
        return testing::run_manual_order(*engine, kTicker, kind, qty, price);
    }

    std::unique_ptr<Engine> engine;
};

// What a held row shows, for failure messages.
std::string describe(const SymbolState& row) {
    return "qty " + std::to_string(row.qty) + " avg " + std::to_string(row.avg_price) + " stop " +
           std::to_string(row.stop_price) + " target " + std::to_string(row.target_price) + " risk " +
           std::to_string(row.initial_risk) + " manual stop " + std::to_string(row.manual_stop) + "\n" +
           joined(row.reasons);
}

// Day positions the trader bought by hand at the ask and handed to the bot
// a moment later, so the bot's exits run while the entry's own 5-minute bar
// is still the last one that closed.
class HeldDayPosition : public HeldExits {
protected:
    // Scores KSTR once (the hand-over needs the day ATR), buys 30 shares at
    // 100.02, sets the trader's stop when one is given and hands the lot to
    // the bot.
    SymbolState hold(double manual_stop = 0) {
        quote(100.00, 100.02, 100.01);
        const SymbolState scored = pass();
        EXPECT_GT(scored.snapshots[1].atr, 0) << joined(scored.reasons);
        quote(100.00, 100.02, 100.01);
        EXPECT_EQ(manual(ManualOrderKind::limit_buy, 30, 100.02), "filled: Buy filled @ 100.02");
        if (manual_stop > 0) {
            const std::string set = manual(ManualOrderKind::stop_loss, 30, manual_stop);
            EXPECT_EQ(set.rfind("done", 0), 0U) << set;
        }
        const std::string handed = manual(ManualOrderKind::hand_to_bot, 0, 0);
        EXPECT_EQ(handed.rfind("done", 0), 0U) << handed;
        const SymbolState held = *engine->symbol_row(kTicker);
        EXPECT_EQ(held.qty, 30);
        EXPECT_TRUE(held.day_entry);
        EXPECT_FALSE(held.manual_entry);
        EXPECT_GT(held.initial_risk, 0) << describe(held);
        return held;
    }
};

// A stop decided on the entry's own bar goes out in that pass; a target
// scale-out on the same bar waits for a bar that closes after the entry.
TEST_F(HeldDayPosition, AProtectiveExitOnTheEntrysOwnBarGoesOutInThatPass) {
    const SymbolState held = hold();
    const double through_stop = held.avg_price - 2 * held.initial_risk;
    quote(through_stop - 0.01, through_stop, through_stop);
    const SymbolState after = pass();
    EXPECT_EQ(after.qty, 0) << describe(after);
    EXPECT_TRUE(has_line_starting(after.reasons, "EXIT trail stop")) << describe(after);
    EXPECT_FALSE(has_line_starting(after.reasons, "Fill pass")) << describe(after);
    const std::vector<PaperFill> fills = engine->newest_paper_fills(10);
    ASSERT_EQ(fills.size(), 2U);
    EXPECT_EQ(fills[1].side, OrderSide::sell);
    EXPECT_EQ(fills[1].qty, 30);
}

// The program restarts while the broker's bar history fails (a rate limit,
// an outage): the pass has too few bars to score the lot it holds, and the
// lot still keeps its stop and leaves on a breach.
TEST_F(HeldDayPosition, ALotWhoseBarsRunShortKeepsItsStopAndExitsOnABreach) {
    const SymbolState held = hold();
    ASSERT_GT(held.stop_price, 0) << describe(held);
    engine.reset();
    tradier.reply("GET", "/markets/history", testing::FakeTradier::server_error());
    tradier.reply("GET", "/markets/timesales", testing::FakeTradier::server_error());
    engine = make_engine(engine_options());
    const Result<std::string> report = engine->connect();
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_TRUE(engine->arm_orders().ok());

    quote(100.00, 100.02, 100.01);
    const SymbolState unscored = pass();
    ASSERT_EQ(unscored.qty, 30) << describe(unscored);
    EXPECT_TRUE(has_line_starting(unscored.reasons, "Holding without a score")) << describe(unscored);
    EXPECT_GE(unscored.stop_price, held.stop_price - 1e-9) << describe(unscored);

    const double through_stop = unscored.stop_price - 0.50;
    quote(through_stop - 0.01, through_stop, through_stop);
    const SymbolState after = pass();
    EXPECT_EQ(after.qty, 0) << describe(after);
    const std::vector<PaperFill> fills = engine->newest_paper_fills(10);
    ASSERT_EQ(fills.size(), 2U);
    EXPECT_EQ(fills[1].side, OrderSide::sell);
    EXPECT_EQ(fills[1].qty, 30);
    ASSERT_EQ(engine->books().ledger_rows().size(), 1U);
}

TEST_F(HeldDayPosition, ANonProtectiveExitOnTheEntrysOwnBarWaitsForTheNextBar) {
    const SymbolState held = hold();
    const double past_target = held.target_price + 2 * (held.target_price - held.avg_price);
    quote(past_target, past_target + 0.02, past_target + 0.01);
    const SymbolState after = pass();
    EXPECT_EQ(after.qty, 30) << describe(after);
    EXPECT_TRUE(has_line_starting(after.reasons, "Fill pass \u2014 scale 1/3 (target, keep runner) waits for a "
                                                 "trigger bar that closes after the entry"))
        << describe(after);
    EXPECT_EQ(engine->newest_paper_fills(10).size(), 1U);
}

// The trader's stop only ever tightens the bot's: a looser one leaves the
// bot's stop in force through the pass, a tighter one takes over.
struct TraderStopCase {
    const char* name;
    double manual_stop;
    bool bot_stop_holds;
};

class TraderStop : public HeldDayPosition, public ::testing::WithParamInterface<TraderStopCase> {};

TEST_P(TraderStop, NeverLoosensTheBotsTighterStop) {
    const TraderStopCase& c = GetParam();
    const SymbolState held = hold(c.manual_stop);
    const double bot_stop = held.avg_price - held.initial_risk;
    ASSERT_GT(bot_stop, 97.00) << describe(held);
    ASSERT_LT(bot_stop, 99.95) << describe(held);

    quote(100.05, 100.07, 100.06);
    const SymbolState after = pass();
    ASSERT_EQ(after.qty, 30) << describe(after);
    EXPECT_NEAR(after.stop_price, c.bot_stop_holds ? bot_stop : c.manual_stop, 0.011) << describe(after);
    EXPECT_DOUBLE_EQ(after.manual_stop, c.manual_stop);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraderStop,
                         ::testing::Values(TraderStopCase{"looser_than_the_bots", 97.00, true},
                                           TraderStopCase{"tighter_than_the_bots", 99.95, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stall ratchet: from the third new quiet 5-minute bar in profit it
// pulls a long's stop half-way from the entry to the peak, but never down.
// With a tight trail the stop already sits above half-way and stays there;
// with a wide one it sits below and is pulled up.
struct StallCase {
    const char* name;
    double trail_atr_mult;
    bool pulled_up;
};

class StallRatchet : public HeldDayPosition, public ::testing::WithParamInterface<StallCase> {
protected:
    // A thin print at `price` now, as the stream gives it: it makes the
    // 1-minute bar of this minute, with a volume far under the tape's.
    void print(double price) {
        Quote trade;
        trade.symbol = kTicker;
        trade.last = price;
        trade.bid = price - 0.01;
        trade.ask = price + 0.01;
        trade.last_size = 10;
        trade.source = "trade";
        trade.updated_ms = folder.wall.now_ms();
        engine->market_feed().on_quote(trade);
    }
};

TEST_P(StallRatchet, NeverLowersALongsStop) {
    const StallCase& c = GetParam();
    SettingsRecord day = engine->settings().book(BookKind::day_long);
    day.trail_atr_mult = c.trail_atr_mult;
    engine->settings().apply_book(BookKind::day_long, day, false);
    hold();

    // Past the entry grace, five passes five minutes apart with the price
    // held at 100.80, each with a thin print: the last pass comes after the
    // third quiet 5-minute bar the prints made.
    std::vector<double> stops;
    SymbolState after;
    for (int bar = 0; bar < 5; ++bar) {
        folder.wall.advance(300'000);
        folder.steady.advance(300'000);
        print(100.80);
        quote(100.79, 100.81, 100.80);
        after = pass();
        ASSERT_EQ(after.qty, 30) << describe(after);
        stops.push_back(after.stop_price);
    }
    const double half_way = after.avg_price + (after.peak_price - after.avg_price) * 0.5;
    ASSERT_GT(after.peak_price, after.avg_price) << describe(after);
    for (std::size_t i = 1; i < stops.size(); ++i) EXPECT_GE(stops[i], stops[i - 1] - 1e-9) << i << describe(after);
    if (c.pulled_up) {
        ASSERT_LT(stops[0], half_way) << describe(after);
        EXPECT_NEAR(stops.back(), half_way, 1e-9) << describe(after);
    } else {
        ASSERT_GT(stops[0], half_way) << describe(after);
        EXPECT_DOUBLE_EQ(stops.back(), stops[0]) << describe(after);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StallRatchet,
                         ::testing::Values(StallCase{"stop_above_half_way_stays", 0.5, false},
                                           StallCase{"stop_below_half_way_is_pulled_up", 3.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune
