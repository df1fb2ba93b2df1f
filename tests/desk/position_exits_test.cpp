#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_account_host.h"
#include "desk/fake_context_host.h"
#include "desk/fake_feed_host.h"
#include "desk/fake_settings_host.h"
#include "desk/position_exits.h"
#include "market/order_side.h"
#include "orders/sim_broker.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::TempDir;

// 2025-06-16 (a Monday) 10:30 Eastern.
constexpr std::int64_t kMondayMorningMs = 1'750'084'200'000;
constexpr std::int64_t kThreeDaysMs = 3 * 86'400'000LL;
constexpr const char* kTicker = "KSTR";

// The desk as the exits see it: every call is written down in order as one
// line, the broker's answers come from switches, and a send leaves the order
// working at the broker. The exits run on one thread, so it needs no lock.
class FakeExitsHost final : public ExitsHost {
public:
    bool orders_armed() override { return armed; }
    bool positions_known() override { return known; }
    void book_paper_fills(SymbolPassWork&) override { calls.emplace_back("paper fills"); }
    bool earnings_flatten(SymbolPassWork&, bool) override { return false; }
    void send_order(SymbolState& row, const OrderRequest& request, double) override {
        calls.push_back("send " + std::string(order_side_text(request.side)) + " " +
                        std::to_string(request.quantity) + " " + request.type);
        sent.push_back(request);
        row.working = true;
        row.pending_order_id = "X" + std::to_string(sent.size());
        row.pending_side = request.side;
        row.pending_status = "open";
    }
    bool refresh_position(SymbolState&, bool force) override {
        calls.emplace_back(force ? "read position" : "read cached position");
        return position_reads-- > 0;
    }
    void maintain_protection(SymbolState& row, double) override {
        calls.emplace_back("rest stop");
        row.resting_stop_id = "S9";
        row.resting_stop_qty = row.qty;
    }
    void protect_beside_exit(SymbolState& row, std::int32_t shares, double) override {
        calls.push_back("rest stop for " + std::to_string(shares));
        row.resting_stop_id = "S9";
        row.resting_stop_qty = shares;
    }
    bool cancel_order(SymbolState&, std::string& order_id) override {
        calls.push_back("cancel " + order_id);
        if (!cancels) return false;
        order_id.clear();
        return true;
    }
    bool cancel_target_and_oco(SymbolState&) override {
        calls.emplace_back("cancel target and pair");
        return cancels && pair_cancels;
    }
    bool cancel_all_protection(SymbolState& row) override {
        calls.emplace_back("cancel protection");
        if (!cancels) return false;
        row.resting_stop_id.clear();
        row.resting_stop_qty = 0;
        return true;
    }
    bool settle_canceled_order(SymbolState&, const std::string& order_id) override {
        calls.push_back("settle " + order_id);
        return fills_known;
    }

    bool armed = true;
    bool known = true;
    int position_reads = 1'000;  // reads that succeed before the broker fails
    bool cancels = true;
    bool pair_cancels = true;
    bool fills_known = true;
    std::vector<std::string> calls;
    std::vector<OrderRequest> sent;
};

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// Hourly bars that climb from 100 to a 110 high, then give back two bars
// to 107: a wave that has turned over.
std::vector<Bar> rolled_over_wave(std::int64_t last_start_ms) {
    std::vector<Bar> bars;
    constexpr int kBars = 30;
    for (int i = 0; i < kBars; ++i) {
        Bar bar;
        bar.t_ms = last_start_ms - static_cast<std::int64_t>(kBars - 1 - i) * 3'600'000;
        const double close = i < kBars - 2 ? 100.0 + 10.0 * i / (kBars - 3) : (i == kBars - 2 ? 108.5 : 107.0);
        bar.open = i == 0 ? 100.0 : bars.back().close;
        bar.close = close;
        bar.high = std::max(bar.open, bar.close) + 0.2;
        bar.low = std::min(bar.open, bar.close) - 0.2;
        bar.volume = 10'000;
        bars.push_back(bar);
    }
    return bars;
}

class PositionExitsTest : public ::testing::Test {
protected:
    PositionExitsTest() { wall.set(kMondayMorningMs); }

    // A swing lot of `qty` bought at 100.00 three days ago, its stop at 98.
    SymbolState held(std::int32_t qty) const {
        SymbolState row;
        row.symbol = kTicker;
        row.set_position(qty, 100.00);
        row.stop_price = 98.00;
        row.initial_risk = 2.00;
        row.peak_price = 100.00;
        row.entry_ts_ms = wall.now_ms() - kThreeDaysMs;
        return row;
    }

    // One pass's work over the row at a one-cent quote around `last`, with
    // a lead that still holds the position.
    SymbolPassWork work_for(const SymbolState& row, double last) {
        SymbolPassWork work;
        work.symbol = kTicker;
        work.views = settings.views();
        work.quote.symbol = kTicker;
        work.quote.bid = last - 0.01;
        work.quote.ask = last + 0.01;
        work.quote.last = last;
        work.price = last;
        work.quote_fresh = true;
        work.now_ms = wall.now_ms();
        work.market_text = "open";
        work.market_open = true;
        work.row = row;
        work.holding = row.holding && row.qty > 0;
        work.lead = position_book(row);
        work.lead_verdict.window = "OPEN";
        work.lead_verdict.permission = true;
        work.position_settings = work.views->book(*work.lead).settings;
        work.atr = 2.0;
        return work;
    }

    // The live route with the market open.
    void go_live() {
        settings.set_live_trading(true);
        context.set_market_text("open");
    }

    // A lot of 10 whose limit exit went out `age_ms` ago and still works,
    // with its stop cancelled for it.
    SymbolState exiting(std::int64_t age_ms) {
        SymbolState row = held(10);
        row.last_price = 170;
        row.working = true;
        row.pending_order_id = "E1";
        row.pending_side = OrderSide::sell;
        row.pending_status = "open";
        row.exit_protect_since_ms = wall.now_ms();
        wall.advance(age_ms);
        return row;
    }

    FakeClock wall;
    FakeClock steady{1'000'000};
    TempDir folder;
    TempDir program;
    testing::FakeSettingsHost settings_host;
    DeskSettings settings{settings_host, wall, SettingsPlaces{folder.str() + "/", program.str() + "/"}};
    testing::FakeFeedHost feed_host;
    MarketFeed feed{feed_host, wall, steady, folder.str() + "/ticks"};
    testing::FakeContextHost context_host;
    MarketContext context{context_host, wall, steady, folder.str() + "/", "", "http://127.0.0.1:9"};
    SimBroker paper{25'000, wall};
    testing::FakeAccountHost account_host;
    AccountBook account{account_host, paper, wall, steady, folder.str() + "/"};
    FakeExitsHost host;
    PositionExits exits{host, feed, context, account, settings, wall, folder.str() + "/"};
};

// What the held branch of one pass does with a lot: the exit it sends (none
// when `shares` is 0) or the hold the row shows.
struct HeldCase {
    const char* name;
    std::int32_t qty;
    double last;
    std::int32_t shares;
    const char* line;  // the reason line the pass leaves
};

TEST_F(PositionExitsTest, TheHeldBranchSendsTheExitItDecidesOnlyOnceTheRestingOrdersAreGone) {
    const HeldCase cases[] = {
        {"stop hit", 10, 97.00, 10, "EXIT working trail stop"},
        {"target hit", 30, 105.00, 10, "EXIT working scale 1/3 (target, keep runner)"},
        {"staged exit", 10, 107.00, 10, "EXIT working staged wave exit (wide+tight)"},
        {"stop covered by the resting stop", 10, 97.00, 0, "Trail hit \u2014 GTC stop at the broker covers"},
        {"desk not armed", 10, 97.00, 0, "Setup ready \u2014 Start trading to send this exit"},
        {"stop cancel refused", 10, 97.00, 0, "Exit held - a working stop could not be cancelled"},
        {"in the range", 10, 100.50, 0, ""},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        host = FakeExitsHost{};
        host.armed = name != "desk not armed";
        host.cancels = name != "stop cancel refused";
        SymbolState row = held(c.qty);
        if (name == "target hit") row.target_price = 104.00;
        if (name == "stop covered by the resting stop") {
            row.resting_stop_id = "S1";
            row.resting_stop_qty = c.qty;
        }
        if (name != "target hit") row.scaled_out = true;  // the stop alone protects the lot
        SymbolPassWork work = work_for(row, c.last);
        if (name == "staged exit") {
            // A runner watch armed at 105 on the way to a 110 peak; the wave
            // has rolled over since.
            work.atr = 4.0;
            work.row.stop_price = 95.00;
            work.row.peak_price = 110.00;
            work.row.ext_runner_watch = true;
            work.row.ext_runner_since_ms = wall.now_ms() - 60'000;
            work.row.ext_runner_peak = 110.00;
            work.row.ext_runner_arm_px = 105.00;
            work.position_settings.enable_staged_wave_exit = true;
            auto series = std::make_shared<BarSeries>();
            series->bars = rolled_over_wave(wall.now_ms() - 3'600'000);
            series->source_bars = series->bars;
            work.swing = series;
        }

        exits.held_branch(work);

        ASSERT_EQ(host.sent.size(), c.shares > 0 ? 1U : 0U) << ::testing::PrintToString(work.row.reasons);
        if (c.shares > 0) {
            const OrderRequest& exit = host.sent[0];
            EXPECT_EQ(exit.side, OrderSide::sell);
            EXPECT_EQ(exit.quantity, c.shares);
            EXPECT_EQ(exit.type, "limit");
            EXPECT_TRUE(std::isfinite(exit.limit_price) && exit.limit_price > 0);
            EXPECT_LE(exit.limit_price, c.last) << "at or under the bid, so it can fill";
            const auto cancel = std::find(host.calls.begin(), host.calls.end(), "cancel protection");
            const auto send = std::find_if(host.calls.begin(), host.calls.end(),
                                           [](const std::string& call) { return call.starts_with("send"); });
            EXPECT_LT(cancel, send) << "the resting protection goes before the exit";
        }
        if (*c.line != '\0') {
            EXPECT_TRUE(has_line(work.row.reasons, c.line)) << ::testing::PrintToString(work.row.reasons);
        }
        EXPECT_EQ(host.calls.front(), "paper fills") << "the pass's paper step runs before the branch";
    }
}

// A lot of 30 bought this morning at 100.00, its stop at 98.00 and its
// target at 104.00. The pattern-day-trade hold keeps only a profit take in,
// and says a stop rests only where one does.
TEST_F(PositionExitsTest, APdtHoldKeepsOnlyAProfitTakeAndNamesARestingStopOnlyWhereOneRests) {
    struct Case {
        const char* name;
        bool live;
        bool stop_resting;
        double last;
        const char* line;
        const char* sent;  // the exit that goes out, if any
    };
    const Case cases[] = {
        {"paper target take", false, false, 105.00,
         "PDT protection: same-day profit take held \u2014 the stop is watched every pass; runner overnight", nullptr},
        {"live target take", true, true, 105.00,
         "PDT protection: same-day profit take held \u2014 stop still rests; runner overnight", nullptr},
        {"paper stop breach", false, false, 97.00, "EXIT working trail stop", "trail stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.set_live_trading(c.live);
        context.set_market_text("open");
        host = FakeExitsHost{};
        SymbolState row = held(30);
        row.target_price = 104.00;
        row.day_entry = true;
        row.entry_ts_ms = wall.now_ms() - 3'600'000;
        if (c.stop_resting) {
            row.resting_stop_id = "S1";
            row.resting_stop_qty = 30;
            row.resting_stop_price = 98.00;
        }
        SymbolPassWork work = work_for(row, c.last);

        exits.held_branch(work);

        EXPECT_TRUE(has_line(work.row.reasons, c.line)) << ::testing::PrintToString(work.row.reasons);
        for (const std::string& line : work.row.reasons) {
            if (!c.stop_resting) {
                EXPECT_EQ(line.find("stop still rests"), std::string::npos) << line;
            }
        }
        ASSERT_EQ(host.sent.size(), c.sent ? 1U : 0U) << ::testing::PrintToString(host.calls);
        if (c.sent) {
            EXPECT_EQ(host.sent[0].quantity, 30);
            EXPECT_EQ(host.sent[0].note, c.sent);
        }
    }
}

// A swing runner on its staged watch, 4.5 R up on a 100.00 entry after a
// 110.00 peak: the runner's trail pulls the stop up to the entry at least,
// and never lets a stop already above its own level down to it.
TEST_F(PositionExitsTest, TheRunnersTrailNeverLowersASwingLotsStop) {
    struct Case {
        const char* name;
        bool scaled_out;
        double stop;
        double atr;
        double trail_level;  // where the runner's trail alone would put the stop
        double expected;
    };
    // Scaled: 110 - 4 x (1.25 x 0.8); whole lot: the entry, over 110 - 8 x (2 x 0.8).
    const Case cases[] = {
        {"stop ratcheted above the trail", true, 108.00, 4.0, 106.00, 108.00},
        {"stop under the entry", false, 96.00, 8.0, 100.00, 100.00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = FakeExitsHost{};
        SymbolState row = held(10);
        row.scaled_out = c.scaled_out;
        row.stop_price = c.stop;
        row.peak_price = 110.00;
        row.ext_runner_watch = true;
        row.ext_runner_since_ms = wall.now_ms() - 60'000;
        row.ext_runner_peak = 110.00;
        row.ext_runner_arm_px = 105.00;
        SymbolPassWork work = work_for(row, 109.00);
        work.atr = c.atr;
        work.position_settings.enable_staged_wave_exit = true;
        const double m = trail_multiple(work.position_settings, work.row, false);
        ASSERT_DOUBLE_EQ(std::max(110.00 - c.atr * m, 100.00), c.trail_level);

        exits.held_branch(work);

        EXPECT_TRUE(host.sent.empty()) << ::testing::PrintToString(work.row.reasons);
        EXPECT_TRUE(work.row.ext_runner_watch);
        EXPECT_DOUBLE_EQ(work.row.stop_price, c.expected);
    }
}

TEST_F(PositionExitsTest, AQuoteThatIsNoPriceSendsNothing) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double lasts[] = {kNaN, 0, -1, std::numeric_limits<double>::infinity()};
    for (const double last : lasts) {
        SCOPED_TRACE(last);
        host = FakeExitsHost{};
        SymbolState row = held(10);
        row.scaled_out = true;
        SymbolPassWork work = work_for(row, last);
        exits.held_branch(work);
        for (const OrderRequest& sent : host.sent) {
            EXPECT_TRUE(std::isfinite(sent.limit_price) && sent.limit_price > 0) << sent.limit_price;
        }
        EXPECT_EQ(work.row.qty, 10);
    }
}

// An exit the held branch decides that a hold keeps in: the market closed,
// or a resting stop the broker will not cancel. A lot of 10 through its
// 98.00 stop, six shares of it on a resting stop on the live route.
struct HoldCase {
    const char* name;
    bool live;
    bool manual;  // the trader's position, watched on the trader's stop alone
    bool market_open;
    bool cancels;
    const char* line;
    const char* pass_code;
    bool no_stop_resting;  // live, with no stop rested for the lot
};

TEST_F(PositionExitsTest, AnExitTheHeldBranchDecidesWaitsWhileTheMarketIsClosedOrTheStopWillNotCancel) {
    const HoldCase cases[] = {
        {"paper, market closed", false, false, false, true, "Paper exit held \u2014 market closed", "exit_market_closed",
         false},
        {"live, market closed", true, false, false, true,
         "LIVE discretionary exit held \u2014 market closed. GTC stop still rests.", "exit_market_closed", false},
        {"live, market closed, no stop resting", true, false, false, true,
         "LIVE discretionary exit held \u2014 market closed. No GTC stop rests", "exit_market_closed", true},
        {"live, stop will not cancel", true, false, true, false, "Exit held - a working stop could not be cancelled",
         nullptr, false},
        {"manual, market closed", true, true, false, true, "Manual stop held \u2014 market closed",
         "exit_market_closed", false},
        {"manual, stop will not cancel", true, true, true, false,
         "Exit held - a working stop could not be cancelled", nullptr, false},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings.set_live_trading(c.live);
        context.set_market_text(c.market_open ? "open" : "closed");
        host = FakeExitsHost{};
        host.cancels = c.cancels;
        SymbolState row = held(10);
        row.scaled_out = true;  // the stop alone protects the lot
        row.day_entry = true;
        row.entry_ts_ms = wall.now_ms() - 3'600'000;
        const bool stop_resting = c.live && !c.no_stop_resting;
        if (stop_resting) {
            row.resting_stop_id = "S1";
            row.resting_stop_qty = 6;
            row.resting_stop_price = 98.00;
        }
        if (c.manual) {
            row.manual_entry = true;
            row.manual_stop = 98.00;
        }
        SymbolPassWork work = work_for(row, 97.00);
        work.market_text = c.market_open ? "open" : "closed";
        work.market_open = c.market_open;

        exits.held_branch(work);

        EXPECT_TRUE(host.sent.empty()) << ::testing::PrintToString(host.calls);
        EXPECT_TRUE(has_line(work.row.reasons, c.line)) << ::testing::PrintToString(work.row.reasons);
        if (c.pass_code) {
            EXPECT_EQ(work.pass_code, c.pass_code);
        }
        EXPECT_EQ(work.row.qty, 10);
        EXPECT_FALSE(work.row.has_pending_order());
        EXPECT_EQ(work.row.resting_stop_id, stop_resting ? "S1" : "");
        for (const std::string& line : work.row.reasons) {
            if (!stop_resting) {
                EXPECT_EQ(line.find("stop still rests"), std::string::npos) << line;
            }
        }
        const bool tried_cancel = std::any_of(host.calls.begin(), host.calls.end(), [](const std::string& call) {
            return call.starts_with("cancel");
        });
        EXPECT_EQ(tried_cancel, c.market_open) << "a closed market holds the exit before any cancel";
    }
}

// A live swing lot under water whose lead's permission has closed goes out
// above its stop; on a quote that is no price, neither its exit nor the
// upkeep's stop goes out at one.
TEST_F(PositionExitsTest, NoExitOrStopGoesOutAtAPriceThatIsNoPrice) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double bid, ask, last;
    };
    const Case cases[] = {
        {"NaN quote", kNaN, kNaN, 99.51},
        {"zero quote", 0, 0, 99.51},
        {"crossed quote", 99.60, 99.40, 99.51},
        {"NaN last", 99.50, 99.52, kNaN},
        {"nothing at all", 0, 0, 0},
        {"negative quote", -1, -1, -1},
        {"sub-penny bid", 99.509, 99.529, 99.51},
    };
    go_live();
    std::vector<OrderRequest> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = FakeExitsHost{};
        SymbolState row = held(10);
        row.scaled_out = true;
        SymbolPassWork work = work_for(row, 99.51);
        work.quote.bid = c.bid;
        work.quote.ask = c.ask;
        work.quote.last = c.last;
        work.price = c.last;
        work.lead_verdict.window = "CLOSED";
        work.lead_verdict.permission = false;

        exits.held_branch(work);
        exits.live_gtc_upkeep(work);

        for (const OrderRequest& order : host.sent) {
            EXPECT_EQ(order.side, OrderSide::sell);
            EXPECT_GE(order.quantity, 1);
            EXPECT_LE(order.quantity, 10);
            EXPECT_TRUE(std::isfinite(order.limit_price) && order.limit_price > 0) << order.limit_price;
            EXPECT_TRUE(std::isfinite(order.stop_price) && order.stop_price >= 0) << order.stop_price;
        }
        if (std::string(c.name) == "sub-penny bid") {
            ASSERT_EQ(host.sent.size(), 1U) << ::testing::PrintToString(work.row.reasons);
            EXPECT_DOUBLE_EQ(host.sent[0].limit_price, 99.50) << "the cent at or under the bid, so it can fill";
        }
        sent.insert(sent.end(), host.sent.begin(), host.sent.end());
    }
    // A usable last price or side of the quote still lets the exit go.
    EXPECT_FALSE(sent.empty());
}

// The stale exit at 18 s: it is cancelled, what it sold is settled, and only
// then the stop rests again. Any step that fails leaves the exit alone.
struct RearmCase {
    const char* name;
    bool position_read;
    bool cancels;
    bool fills_known;
    std::vector<std::string> calls;
    bool exit_kept;
};

TEST_F(PositionExitsTest, AStaleExitIsCancelledAndItsStopReArmedOnlyWhenEveryStepIsConfirmed) {
    go_live();
    const RearmCase cases[] = {
        {"re-armed", true, true, true, {"read cached position", "cancel E1", "settle E1", "rest stop"}, false},
        {"share count unread", false, true, true, {"read cached position"}, true},
        {"cancel refused", true, false, true, {"read cached position", "cancel E1"}, true},
        {"fills not known yet", true, true, false, {"read cached position", "cancel E1", "settle E1"}, true},
    };
    for (const RearmCase& c : cases) {
        SCOPED_TRACE(c.name);
        host = FakeExitsHost{};
        host.position_reads = c.position_read ? 1'000 : 0;
        host.cancels = c.cancels;
        host.fills_known = c.fills_known;
        SymbolState row = exiting(18'000);

        exits.exit_with_fallback(row, 170);

        EXPECT_EQ(host.calls, c.calls);
        EXPECT_TRUE(host.sent.empty());
        EXPECT_EQ(row.pending_order_id, c.exit_kept ? "E1" : "");
        EXPECT_EQ(row.resting_stop_id, c.exit_kept ? "" : "S9");
        EXPECT_EQ(has_line(row.reasons, "GTC stop re-armed"), !c.exit_kept);
    }
}

// The exit at 50 s: the market order goes out only after the exit, the
// stop and the target are each confirmed cancelled and the shares read again.
struct MarketCase {
    const char* name;
    int position_reads;
    bool pair_cancels;
    std::vector<std::string> calls;
};

TEST_F(PositionExitsTest, TheMarketFallbackGoesOutOnlyAfterEveryOtherOrderIsConfirmedGone) {
    go_live();
    const std::vector<std::string> cancels = {"read position", "cancel E1", "settle E1", "cancel S1",
                                              "cancel target and pair"};
    const auto then = [&](std::vector<std::string> tail) {
        std::vector<std::string> calls = cancels;
        calls.insert(calls.end(), tail.begin(), tail.end());
        return calls;
    };
    const MarketCase cases[] = {
        {"every cancel confirmed", 2, true, then({"read position", "send sell 10 market"})},
        {"pair cancel refused", 2, false, then({})},
        {"share count unread after the cancels", 1, true, then({"read position", "rest stop"})},
    };
    for (const MarketCase& c : cases) {
        SCOPED_TRACE(c.name);
        host = FakeExitsHost{};
        host.position_reads = c.position_reads;
        host.pair_cancels = c.pair_cancels;
        SymbolState row = exiting(50'000);
        row.resting_stop_id = "S1";
        row.resting_stop_qty = 10;

        exits.exit_with_fallback(row, 170);

        EXPECT_EQ(host.calls, c.calls);
        const bool sent = c.calls.back() == "send sell 10 market";
        ASSERT_EQ(host.sent.size(), sent ? 1U : 0U);
        EXPECT_NE(row.pending_order_id, "E1") << "the stale exit is gone in every case";
        if (sent) {
            EXPECT_EQ(host.sent[0].quantity, 10);
            EXPECT_EQ(host.sent[0].duration, "day");
            EXPECT_EQ(host.sent[0].note, "exit fallback - limit unfilled");
            EXPECT_EQ(row.exit_protect_since_ms, 0) << "the window closes with the market order";
        }
    }
}

TEST_F(PositionExitsTest, NoFallbackStepRunsWhileTheDeskMayNotTrade) {
    struct Case {
        const char* name;
        bool live;
        const char* market;
        bool armed;
    };
    const Case cases[] = {
        {"paper route", false, "open", true},
        {"market closed", true, "closed", true},
        {"not armed", true, "open", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.set_live_trading(c.live);
        context.set_market_text(c.market);
        host = FakeExitsHost{};
        host.armed = c.armed;
        SymbolState row = exiting(60'000);

        exits.exit_with_fallback(row, 170);

        EXPECT_TRUE(host.calls.empty()) << ::testing::PrintToString(host.calls);
        EXPECT_EQ(row.pending_order_id, "E1");
        EXPECT_EQ(row.exit_protect_since_ms, wall.now_ms()) << "no time counts while the desk may not trade";
    }
}

// The live upkeep that ends a pass, on a lot of 10 whose GTC stop for all
// of it rests at 98.00.
struct UpkeepCase {
    const char* name;
    std::int32_t qty;
    std::optional<OrderSide> pending_side;  // an order in flight of this side; unset with `pending`: unknown
    bool pending;
    bool armed;
    bool positions_known;
    double stop;       // the row's stop, raised above the resting one in some cases
    const char* call;  // the one call it makes, or none
};

TEST_F(PositionExitsTest, TheLiveUpkeepRestsNoStopBesideAPendingExit) {
    go_live();
    const UpkeepCase cases[] = {
        {"held", 10, std::nullopt, false, true, true, 98.00, "rest stop"},
        // A reset while an order worked cleared the row's level: the lot's
        // stop was never resized to it again.
        {"held, the row's stop level cleared", 10, std::nullopt, false, true, true, 0, "rest stop"},
        {"held, exit pending", 10, OrderSide::sell, true, true, true, 98.00, nullptr},
        {"held, order of unknown side", 10, std::nullopt, true, true, true, 98.00, nullptr},
        {"held, order of unknown side, stop raised", 10, std::nullopt, true, true, true, 99.00, nullptr},
        {"held, entry adding", 10, OrderSide::buy, true, true, true, 98.00, "rest stop"},
        {"held, desk not armed", 10, std::nullopt, false, false, true, 98.00, nullptr},
        {"held, desk not armed, stop raised", 10, std::nullopt, false, false, true, 99.00, nullptr},
        {"flat, broker shows it flat", 0, std::nullopt, false, true, true, 98.00, "cancel protection"},
        {"flat, positions unread", 0, std::nullopt, false, true, false, 98.00, nullptr},
        {"flat, entry working", 0, OrderSide::buy, true, true, true, 98.00, nullptr},
    };
    for (const UpkeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        host = FakeExitsHost{};
        host.armed = c.armed;
        host.known = c.positions_known;
        SymbolState row = held(10);
        row.stop_price = c.stop;
        row.resting_stop_id = "S1";
        row.resting_stop_qty = 10;
        row.resting_stop_price = 98.00;
        if (c.qty == 0) row.set_position(0, 0);
        if (c.pending) {
            row.working = true;
            row.pending_order_id = "P1";
            row.pending_side = c.pending_side;
        }
        SymbolPassWork work = work_for(row, 100.00);

        exits.live_gtc_upkeep(work);

        std::vector<std::string> expected;
        if (c.call) expected.emplace_back(c.call);
        EXPECT_EQ(host.calls, expected);
        if (c.qty > 0) {
            EXPECT_DOUBLE_EQ(work.row.stop_price, c.stop > 0 ? c.stop : 98.00) << "the resting stop's level";
        }
        EXPECT_TRUE(host.sent.empty()) << "the upkeep sends no order of its own";
        const bool cancelled = expected == std::vector<std::string>{"cancel protection"};
        EXPECT_EQ(work.row.resting_stop_id.empty(), cancelled);
        if (expected.empty()) {
            EXPECT_DOUBLE_EQ(work.row.resting_stop_price, 98.00) << "a stop nobody touched keeps its price";
        }
    }

    // The paper route keeps no broker-side protection.
    settings.set_live_trading(false);
    host = FakeExitsHost{};
    SymbolPassWork paper_work = work_for(held(10), 100.00);
    exits.live_gtc_upkeep(paper_work);
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace kestrune
