/*
 * Checks how snapshot quotes are cut down to Scout candidates: excluded symbols, prices outside
 * the band and thin dollar volume drop out, and the rest is sorted by dollar volume and capped.
 * The tests compare symbols in order, so they pin the sorting together with the filtering. The
 * default band is used throughout.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/scout_candidates.h"

namespace {

using kestrune::Quote;
using kestrune::ScoutCandidate;
using kestrune::ScoutSnapshotBand;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Quote quote(const std::string& symbol, double last, double volume, double average_volume = 0) {
    Quote q;
    q.symbol = symbol;
    q.last = last;
    q.volume = volume;
    q.average_volume = average_volume;
    return q;
}

std::vector<std::string> symbols_of(const std::vector<ScoutCandidate>& candidates) {
    std::vector<std::string> out;
    for (const ScoutCandidate& c : candidates) out.push_back(c.symbol);
    return out;
}

TEST(ScoutCandidates, SnapshotFilterTable) {
    // Without a last price the middle of bid and ask serves: (49.9 + 50.1) / 2 = 50, times
    // 1,000,000 shares gives 50 million dollars.
    Quote mid_only = quote("MID", 0, 1'000'000);
    mid_only.bid = 49.9;
    mid_only.ask = 50.1;
    const std::vector<Quote> quotes = {
        quote("SOXL", 30, 10'000'000),              // excluded
        quote("LOW", 7.99, 100'000'000),            // under the band
        quote("MINP", 8, 2'500'000),                // at the lowest price: 20 M exactly
        quote("MAXP", 400, 1'000'000),              // at the highest price
        quote("HIGH", 400.01, 1'000'000),           // over the band
        quote("THIN", 100, 199'999),                // 19,999,900 dollars
        quote("AVG", 100, 1000, 300'000),           // the average volume counts
        mid_only,                                   // reference price 50
        quote("NANP", kNaN, 1e9),                   // no usable price
        quote("INFV", 100, kInf),                   // no usable volume
        quote("NANV", 100, kNaN, kNaN),
    };
    const std::vector<ScoutCandidate> kept = kestrune::scout_candidates(quotes, ScoutSnapshotBand{});
    // The order follows dollar volume: MAXP 400 million, MID 50 million, AVG 100 x 300,000 = 30
    // million, MINP 20 million. SOXL and LOW would rank near the top by volume, so their absence
    // comes from the exclusion and the price band.
    EXPECT_EQ(symbols_of(kept), (std::vector<std::string>{"MAXP", "MID", "AVG", "MINP"}));
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_DOUBLE_EQ(kept[1].price, 50.0);
    EXPECT_DOUBLE_EQ(kept[1].dollar_volume, 50'000'000.0);
    EXPECT_DOUBLE_EQ(kept[3].dollar_volume, 20'000'000.0);
}

TEST(ScoutCandidates, KeepsAllOf45AndTheTop60OfMore) {
    std::vector<Quote> quotes;
    // Each further quote has one share more, so a higher index means a higher dollar volume and no
    // two quotes tie.
    for (int i = 0; i < 45; ++i) quotes.push_back(quote("S" + std::to_string(i), 100, 1e6 + i));
    EXPECT_EQ(kestrune::scout_candidates(quotes, ScoutSnapshotBand{}).size(), 45u);

    // The list grows to 250 quotes. The best 60 are S249 down to S190.
    for (int i = 45; i < 250; ++i) quotes.push_back(quote("S" + std::to_string(i), 100, 1e6 + i));
    const std::vector<ScoutCandidate> kept = kestrune::scout_candidates(quotes, ScoutSnapshotBand{});
    ASSERT_EQ(kept.size(), 60u);
    EXPECT_EQ(kept.front().symbol, "S249");
    EXPECT_EQ(kept.back().symbol, "S190");
}

TEST(ScoutCandidates, EqualDollarVolumesKeepTheQuotesOrder) {
    const std::vector<Quote> quotes = {quote("B", 100, 1e6), quote("A", 100, 1e6), quote("C", 200, 1e6),
                                       quote("D", 100, 1e6)};
    // C leads with 200 million. The other three tie at 100 million and must come out as they went
    // in, so the sort has to be stable or break ties by position.
    EXPECT_EQ(symbols_of(kestrune::scout_candidates(quotes, ScoutSnapshotBand{})),
              (std::vector<std::string>{"C", "B", "A", "D"}));
    EXPECT_TRUE(kestrune::scout_candidates({}, ScoutSnapshotBand{}).empty());
}

}  // namespace
