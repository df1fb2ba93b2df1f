#include "signals/books/shared_snapshots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "signals/bar_shapes.h"
#include "signals/indicators/indicator_snapshot.h"
#include "signals/snapshot_bits.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

using testing::snapshot_bits;

constexpr std::int64_t kMinute = 60'000;
constexpr int kRsiPeriod = 14;

// A full regular session of 1-minute bars and the first 40 minutes of the
// next, so that the last bars meet the same clock minutes of a session
// before (time-of-day volume against history) and the analysed tail of 420
// bars spans both days.
std::vector<Bar> two_sessions() {
    std::vector<Bar> bars;
    const auto session = [&](std::int64_t open_ms, int minutes, double base) {
        for (int i = 0; i < minutes; ++i) {
            const double wave = std::sin(i * 0.21) * 1.7 + std::cos(i * 0.047) * 3.1;
            const double close = base + wave + i * 0.01;
            const double volume = 1000 + 400 * std::fabs(std::sin(i * 0.5)) + (i % 7) * 90;
            bars.push_back(Bar{open_ms + i * kMinute, close - 0.1, close + 0.35, close - 0.4, close, volume});
        }
    };
    session(testing::eastern_ms(2025, 6, 2, 9, 30), 390, 100);
    session(testing::eastern_ms(2025, 6, 3, 9, 30), 40, 102);
    return bars;
}

std::vector<Bar> tail_of(const std::vector<Bar>& bars, std::size_t n = 420) {
    return std::vector<Bar>(bars.end() - static_cast<std::ptrdiff_t>(std::min(n, bars.size())), bars.end());
}

// Long after the last bar: no bar is still forming.
std::int64_t settled(const std::vector<Bar>& bars) { return bars.back().t_ms + 30 * kMinute; }

std::string fresh(const std::vector<Bar>& bars, std::int64_t now_ms) {
    const testing::FakeClock clock(now_ms);
    return snapshot_bits(build_indicator_snapshot(bars, kRsiPeriod, clock));
}

TEST(SharedSnapshots, APassWithoutANewBarReusesTheSnapshotAndMatchesAFreshBuild) {
    const std::vector<Bar> bars = tail_of(two_sessions());
    SharedSnapshots kept;
    const std::string first = snapshot_bits(kept.intraday(bars, kRsiPeriod, settled(bars)));
    kept.drop_unread();
    // The next pass reads a copy of the same bars, a minute later.
    const std::vector<Bar> again = bars;
    const std::string second = snapshot_bits(kept.intraday(again, kRsiPeriod, settled(bars) + kMinute));
    EXPECT_EQ(kept.builds(), 1U);
    EXPECT_EQ(first, fresh(bars, settled(bars)));
    EXPECT_EQ(second, fresh(bars, settled(bars) + kMinute));
}

// What a pass can find changed in a series it read before.
struct Change {
    const char* name;
    std::function<void(std::vector<Bar>&)> apply;
    bool moves_snapshot = true;  // some revisions leave every value as it was
};

TEST(SharedSnapshots, ANewOrRevisedBarIsBuiltAgainAndMatchesAFreshBuild) {
    const std::vector<Change> changes = {
        {"a new bar, the window moving on",
         [](std::vector<Bar>& b) {
             Bar next = b.back();
             next.t_ms += kMinute;
             next.close += 0.25;
             next.high += 0.25;
             next.volume *= 1.5;
             b.erase(b.begin());
             b.push_back(next);
         }},
        {"a new bar on a series still short of the window",
         [](std::vector<Bar>& b) {
             Bar next = b.back();
             next.t_ms += kMinute;
             next.close -= 0.3;
             b.push_back(next);
         }},
        {"the last bar revised: its close", [](std::vector<Bar>& b) { b.back().close += 0.01; }},
        {"the last bar revised: its volume", [](std::vector<Bar>& b) { b.back().volume += 1; }},
        {"an earlier bar revised: its low", [](std::vector<Bar>& b) { b[200].low -= 0.5; }},
        {"the last bar's time revised", [](std::vector<Bar>& b) { b.back().t_ms += kMinute; }},
        {"an earlier bar's time revised by a millisecond", [](std::vector<Bar>& b) { b[10].t_ms += 1; }, false},
        {"a bar dropped", [](std::vector<Bar>& b) { b.erase(b.begin() + 100); }},
        {"a close that is not a number", [](std::vector<Bar>& b) { b[300].close = std::nan(""); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        std::vector<Bar> bars = tail_of(two_sessions(), change.name == changes[1].name ? 300 : 420);
        SharedSnapshots kept;
        const std::string before = snapshot_bits(kept.intraday(bars, kRsiPeriod, settled(bars)));
        kept.drop_unread();
        change.apply(bars);
        const std::string after = snapshot_bits(kept.intraday(bars, kRsiPeriod, settled(bars)));
        EXPECT_EQ(kept.builds(), 2U);
        EXPECT_EQ(after, fresh(bars, settled(bars)));
        if (change.moves_snapshot) {
            EXPECT_NE(after, before);
        }
    }
}

// A shared series pinned with its owner keeps its snapshot from pass to
// pass; the series the desk makes when a bar closes is another owner, built
// afresh to the same bits as a build of its own.
TEST(SharedSnapshots, AnOwnedSeriesCarriesItsSnapshotUntilANewSeriesTakesItsPlace) {
    const std::vector<Bar> all = two_sessions();
    auto series = std::make_shared<const std::vector<Bar>>(tail_of(std::vector<Bar>(all.begin(), all.end() - 1)));
    SharedSnapshots kept;
    std::string last;
    for (int pass = 0; pass < 3; ++pass) {
        kept.pin(*series, series);
        last = snapshot_bits(kept.intraday(*series, kRsiPeriod, settled(*series)));
        kept.drop_unread();
    }
    EXPECT_EQ(kept.builds(), 1U);
    EXPECT_EQ(last, fresh(*series, settled(*series)));

    series = std::make_shared<const std::vector<Bar>>(tail_of(all));
    for (int pass = 0; pass < 2; ++pass) {
        kept.pin(*series, series);
        const std::string moved_on = snapshot_bits(kept.intraday(*series, kRsiPeriod, settled(*series)));
        EXPECT_EQ(moved_on, fresh(*series, settled(*series)));
        EXPECT_NE(moved_on, last);
        kept.drop_unread();
    }
    EXPECT_EQ(kept.builds(), 2U);
}

// The desk may make a new series of bars it already read (the cache filled
// again): the snapshot of those bars serves it.
TEST(SharedSnapshots, ANewOwnerOfTheSameBarsReusesTheirSnapshot) {
    const std::vector<Bar> bars = tail_of(two_sessions());
    SharedSnapshots kept;
    for (int pass = 0; pass < 3; ++pass) {
        const auto series = std::make_shared<const std::vector<Bar>>(bars);
        kept.pin(*series, series);
        EXPECT_EQ(snapshot_bits(kept.intraday(*series, kRsiPeriod, settled(bars))), fresh(bars, settled(bars)));
        kept.drop_unread();
    }
    EXPECT_EQ(kept.builds(), 1U);
}

// One owner holds two series of the same length (the trigger bars and the
// bars they were made from): each has its own snapshot.
TEST(SharedSnapshots, TwoRunsOfOneOwnerAreTwoSnapshots) {
    struct Series {
        std::vector<Bar> bars;
        std::vector<Bar> source_bars;
    };
    const std::vector<Bar> all = two_sessions();
    const auto series = std::make_shared<const Series>(
        Series{tail_of(all), tail_of(std::vector<Bar>(all.begin(), all.end() - 1))});
    SharedSnapshots kept;
    for (int pass = 0; pass < 2; ++pass) {
        kept.pin(series->bars, series);
        kept.pin(series->source_bars, series);
        for (const std::vector<Bar>* run : {&series->bars, &series->source_bars}) {
            EXPECT_EQ(snapshot_bits(kept.intraday(*run, kRsiPeriod, settled(*run))), fresh(*run, settled(*run)));
        }
        kept.drop_unread();
    }
    EXPECT_EQ(kept.builds(), 2U);
}

// A series the desk let go of frees its storage, and the next series may be
// given the same place and even the same owner address: a snapshot kept for
// the old one must not be taken for the new bars.
TEST(SharedSnapshots, ASeriesInTheStorageOfAFreedOneIsBuiltAfresh) {
    const std::vector<Bar> all = two_sessions();
    SharedSnapshots kept;
    for (std::size_t pass = 0; pass < 6; ++pass) {
        // Each pass one bar further on, the window keeping its length.
        const std::vector<Bar> bars(all.end() - 420 - 6 + static_cast<std::ptrdiff_t>(pass),
                                    all.end() - 6 + static_cast<std::ptrdiff_t>(pass));
        auto series = std::make_shared<const std::vector<Bar>>(bars);
        kept.pin(*series, series);
        EXPECT_EQ(snapshot_bits(kept.intraday(*series, kRsiPeriod, settled(bars))), fresh(bars, settled(bars)));
        kept.drop_unread();
    }
    EXPECT_EQ(kept.builds(), 6U);
}

// The desk pins the series of a pass; the next pass may find the same
// storage holding revised bars.
TEST(SharedSnapshots, APinnedSeriesRevisedInPlaceAfterThePassIsBuiltAgain) {
    std::vector<Bar> bars = tail_of(two_sessions());
    SharedSnapshots kept;
    kept.pin(bars);
    const std::string first = snapshot_bits(kept.intraday(bars, kRsiPeriod, settled(bars)));
    EXPECT_EQ(snapshot_bits(kept.intraday(bars, kRsiPeriod, settled(bars))), first);
    EXPECT_EQ(kept.builds(), 1U);
    kept.drop_unread();

    bars.back().close += 0.5;
    bars.back().high += 0.5;
    const std::string revised = snapshot_bits(kept.intraday(bars, kRsiPeriod, settled(bars)));
    EXPECT_EQ(kept.builds(), 2U);
    EXPECT_EQ(revised, fresh(bars, settled(bars)));
    EXPECT_NE(revised, first);
}

TEST(SharedSnapshots, AFormingLastBarIsPacedAtEachReadLikeAFreshBuild) {
    const std::vector<Bar> bars = tail_of(two_sessions());
    SharedSnapshots kept;
    const std::int64_t start = bars.back().t_ms;
    // Inside the last bar's minute its volume counts at a whole minute's
    // pace; from the next minute on it counts as it stands.
    std::vector<std::string> paced;
    for (const std::int64_t elapsed : {1'000LL, 15'000LL, 45'000LL, 59'999LL, 60'000LL, 300'000LL}) {
        SCOPED_TRACE(elapsed);
        const std::string cached = snapshot_bits(kept.intraday(bars, kRsiPeriod, start + elapsed));
        EXPECT_EQ(cached, fresh(bars, start + elapsed));
        paced.push_back(cached);
    }
    EXPECT_EQ(kept.builds(), 1U);
    EXPECT_NE(paced[0], paced[2]);  // the pace moved the relative volume
    EXPECT_EQ(paced[4], paced[5]);  // a closed minute no longer moves
}

TEST(SharedSnapshots, AnotherPeriodOrKindIsItsOwnSnapshot) {
    const std::vector<Bar> bars = tail_of(two_sessions());
    SharedSnapshots kept;
    const auto weekly = [&] { return build_htf_snapshot(bars); };
    const std::string rsi14 = snapshot_bits(kept.intraday(bars, 14, settled(bars)));
    const std::string rsi9 = snapshot_bits(kept.intraday(bars, 9, settled(bars)));
    const std::string htf = snapshot_bits(kept.find_or_build(bars, SnapshotKind::weekly, 0, weekly));
    EXPECT_EQ(kept.builds(), 3U);
    EXPECT_EQ(rsi14, fresh(bars, settled(bars)));
    EXPECT_EQ(rsi9, snapshot_bits(build_indicator_snapshot(bars, 9, testing::FakeClock(settled(bars)))));
    EXPECT_EQ(htf, snapshot_bits(build_htf_snapshot(bars)));
}

TEST(SharedSnapshots, SnapshotsNoPassReadAreForgotten) {
    std::vector<Bar> bars = tail_of(two_sessions());
    SharedSnapshots kept;
    (void)kept.intraday(bars, kRsiPeriod, settled(bars));
    kept.drop_unread();
    EXPECT_EQ(kept.held(), 1U);
    // The series moved on: the old bars' snapshot is read by no one.
    bars.back().close += 1;
    (void)kept.intraday(bars, kRsiPeriod, settled(bars));
    kept.drop_unread();
    EXPECT_EQ(kept.held(), 1U);
    kept.drop_unread();
    EXPECT_EQ(kept.held(), 0U);
}

TEST(SharedSnapshots, FewerThanTwentyBarsGiveTheDefaultSnapshot) {
    const std::vector<Bar> bars = tail_of(two_sessions(), 19);
    SharedSnapshots kept;
    EXPECT_EQ(snapshot_bits(kept.intraday(bars, kRsiPeriod, bars.back().t_ms + 1'000)),
              snapshot_bits(IndicatorSnapshot{}));
    EXPECT_EQ(snapshot_bits(kept.intraday({}, kRsiPeriod, 0)), snapshot_bits(IndicatorSnapshot{}));
}

}  // namespace
}  // namespace kestrune
