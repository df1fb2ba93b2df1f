#include "signals/books/book_decision.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/storage/data_folder.h"
#include "signals/bars/bar_resampling.h"
#include "signals/indicator_fixtures.h"
#include "signals/indicators/indicator_snapshot.h"
#include "signals/indicators/market_regime_classifier.h"
#include "signals/verdict_dump.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kestrune {
namespace {

// The decision's own fields and the tape fields it writes, numbers to 12
// significant digits like the verdicts.
std::string dump(const BookEvaluation& e) {
    testing::FieldLines f;
    const BookTape& t = e.tape;
    f.num("evaluated", e.evaluated);
    f.num("day", e.day);
    f.text("trigger_label", e.trigger_label);
    f.num("entry_s_short", e.settings.entry_s_short);
    f.text("strategy", t.strategy);
    f.text("regime_class", t.regime_class);
    f.num("price", t.price);
    f.num("spread_pct", t.spread_pct);
    f.num("drawdown_pct", t.drawdown_pct);
    f.num("session_size_factor", t.session_size_factor);
    f.num("minutes_from_open", t.minutes_from_open);
    f.num("fast_valid", t.fast.valid);
    f.num("weekly_valid", t.weekly.valid);
    f.num("weekly_rsi", t.weekly.rsi);
    f.num("trigger_zones", static_cast<double>(e.tape.trigger.zones.size()));
    f.num("trigger_rsi", e.tape.trigger.rsi);
    f.num("flow_size_factor", t.flow_size_factor);
    f.num("flow_opposes", t.flow_opposes);
    f.text("flow_text", t.flow_text);
    f.num("htf_boost", t.htf_boost);
    f.num("htf_reduce", t.htf_reduce);
    f.num("htf_value", t.htf_value);
    f.num("htf_width_change", t.htf_width_change);
    f.text("htf_note", t.htf_note);
    f.num("micro_score", t.micro_score);
    f.num("micro_veto", t.micro_veto);
    f.text("micro_text", t.micro_text);
    f.text("lead_name", e.lead_name);
    f.num("lead_stop", e.lead_stop);
    f.num("lead_target", e.lead_target);
    f.num("lead_ref_price", e.lead_ref_price);
    f.text("exit_kind", e.exit_kind);
    f.num("shadow_status", static_cast<int>(e.shadow_status));
    f.text("block_code", e.block_code);
    f.text("block_detail", e.block_detail);
    for (const std::string& a : e.also_blocked) f.text("also_blocked", a);
    f.text("shadow_lead_name", e.shadow_lead_name);
    f.num("shadow_stop", e.shadow_stop);
    f.num("shadow_target", e.shadow_target);
    f.num("shadow_ref_price", e.shadow_ref_price);
    f.text("shadow_exit_kind", e.shadow_exit_kind);
    f.out += "## verdict\n" + testing::dump(e.verdict);
    if (e.shadow_status == ShadowStatus::plan || e.shadow_status == ShadowStatus::no_plan) {
        f.out += "## shadow verdict\n" + testing::dump(e.shadow_verdict);
    }
    return f.out;
}

// The fixture's 5-minute bars as the day books' trigger series and, grouped
// to 15 minutes, the swing books' (with the 5-minute bars as their fast
// series); the fixture's daily bars as the daily context and the market.
// The day books also read live range bars and an order-flow tape. Each book
// runs twice on one memory, as two desk passes on one bar do. With `shared`
// the books take their snapshots from it, as the desk's symbol pass hands
// them out.
std::string evaluations_of_fixture(SharedSnapshots* shared = nullptr) {
    std::vector<Bar> intraday = testing::load_bars("intraday_bars.csv");
    intraday.resize(300);  // up to an afternoon bar, while the session is open
    const std::vector<Bar> daily = testing::load_bars("daily_bars.csv");

    BarSeries day;
    day.bars = intraday;
    day.day = true;
    day.label = "5m day tape (" + std::to_string(day.bars.size()) + " bars)";
    BarSeries swing;
    swing.bars = resample_session_minutes(intraday, 15 * 60 * 1000);
    swing.label = "15m trigger (" + std::to_string(swing.bars.size()) + " bars)";
    const std::vector<Bar> no_fast;

    SettingsRecord settings;
    settings.enable_probability_bloc = false;
    settings.enable_fib_scalp = true;
    const std::unordered_set<std::string> borrow{"KSTR"};
    const double last = intraday.back().close;
    // A second after the last replayed print, while the tape is still live.
    const testing::FakeClock clock(intraday.back().t_ms + 3 * 60'000 + 1'000);

    // The last bars' closes, replayed as trade prints with a one-cent spread,
    // feed the range bars and the order-flow tape of the day books.
    RangeBarBuilder builder(clock);
    OrderFlowTape flow(clock);
    for (std::size_t i = intraday.size() - 60; i < intraday.size(); ++i) {
        const Bar& b = intraday[i];
        for (int k = 0; k < 4; ++k) {
            const double price = k % 2 == 0 ? b.low + (b.high - b.low) * k / 3 : b.close;
            const std::int64_t t = b.t_ms + k * 60'000;
            builder.on_print(t, price, price - 0.005, price + 0.005, 0, b.volume / 4);
            Quote q;
            q.symbol = "KSTR";
            q.bid = price - 0.005;
            q.ask = price + 0.005;
            q.bid_size = 300;
            q.ask_size = 200;
            q.last = price;
            q.last_size = b.volume / 4;
            q.source = "trade";
            q.updated_ms = t;
            flow.on_quote(q);
        }
    }

    const IndicatorSnapshot daily_snapshot = build_daily_snapshot(daily);
    std::string out;
    for (const BookKind book : kAllBooks) {
        const bool day_book = is_day_book(book);
        BookMemory memory;
        GateCounts counts;
        BookDecisionContext c;
        c.book = book;
        c.settings = &settings;
        c.symbol = "KSTR";
        c.quote.bid = last - 0.02;
        c.quote.ask = last + 0.02;
        c.quote.last = last;
        c.price = last;
        c.quote_reference_price = last;
        c.trigger = day_book ? &day : &swing;
        c.fast_bars = day_book ? &no_fast : &intraday;
        c.daily_bars = &daily;
        c.daily_snapshot = &daily_snapshot;
        c.short_side = is_short_book(book);
        c.market_state = "open";
        c.clock.date = "2025-03-11";
        c.clock.timestamp = clock.now_ms() / 1000;
        c.shadow_wanted = true;
        c.regime = classify_market_regime(daily, {});
        c.equity = 95'000;
        c.equity_peak = 100'000;
        c.easy_to_borrow = &borrow;
        c.sector = "UNCLASSIFIED";
        c.memory = &memory;
        c.gate_counts = &counts;
        c.time_source = &clock;
        c.shared_snapshots = shared;
        c.live_range = [&](const LiveRangeQuery& q) { return read_live_range(&builder, &flow, q); };
        out += "# " + book_kind_name(book) + "\n" + dump(evaluate_book_decision(c));
        const BookEvaluation again = evaluate_book_decision(c);
        out += "again shadow_status=" + std::to_string(static_cast<int>(again.shadow_status)) + " regime_class=" +
               again.tape.regime_class + "\n";
        for (const auto& [key, count] : counts) out += "count " + key + "=" + std::to_string(count) + "\n";
    }
    return out;
}

std::string read_golden() {
    std::ifstream in(std::string(test_paths::fixtures_dir()) + "/book_decision/fixture_evaluations.txt",
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing golden file";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BookDecisionGolden, FixtureBarsGiveThePinnedEvaluations) {
    testing::TempDir dir;
    ScopedDataFolder folder(dir.str());
    EXPECT_EQ(evaluations_of_fixture(), read_golden());
}

TEST(BookDecisionGolden, SnapshotsSharedPerSeriesGiveTheSameEvaluations) {
    testing::TempDir dir;
    ScopedDataFolder folder(dir.str());
    SharedSnapshots shared;
    EXPECT_EQ(evaluations_of_fixture(&shared), read_golden());
    // The day series (the same bars as the swing books' fast series), the
    // swing series and the weeks of the daily bars: each built once for the
    // four books and their second passes.
    EXPECT_EQ(shared.builds(), 3U);
    // A later pass over the same bars builds nothing and decides the same.
    shared.drop_unread();
    EXPECT_EQ(evaluations_of_fixture(&shared), read_golden());
    EXPECT_EQ(shared.builds(), 3U);
}

TEST(SharedSnapshots, OtherBarsPeriodOrKindAreBuiltAgain) {
    std::vector<Bar> a(30);
    for (std::size_t i = 0; i < a.size(); ++i) a[i].t_ms = static_cast<std::int64_t>(i + 1) * 60'000;
    std::vector<Bar> b = a;
    b[3].volume = 1;
    SharedSnapshots shared;
    int builds = 0;
    const auto build = [&] {
        ++builds;
        IndicatorSnapshot s;
        s.rsi = builds;
        return s;
    };
    constexpr SnapshotKind intraday = SnapshotKind::intraday;
    EXPECT_EQ(shared.find_or_build(a, intraday, 14, build).rsi, 1);
    EXPECT_EQ(shared.find_or_build(a, intraday, 14, build).rsi, 1);
    EXPECT_EQ(shared.find_or_build(b, intraday, 14, build).rsi, 2);
    EXPECT_EQ(shared.find_or_build(a, intraday, 9, build).rsi, 3);
    EXPECT_EQ(shared.find_or_build(a, SnapshotKind::weekly, 14, build).rsi, 4);
    a.pop_back();
    EXPECT_EQ(shared.find_or_build(a, intraday, 14, build).rsi, 5);
    // A copy of the same bars is the same series.
    const std::vector<Bar> copy = b;
    EXPECT_EQ(shared.find_or_build(copy, intraday, 14, build).rsi, 2);
    EXPECT_EQ(builds, 5);
}

}  // namespace
}  // namespace kestrune
