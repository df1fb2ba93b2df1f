/*
 * Builds return series with a known correlation, turns them into dated closes and checks which
 * sector ticker correlated_sector_etf names for a symbol. Data runs from returns_correlated
 * through closes_from and sector into guess, which asks both the plain vector form and the
 * SectorCloseIndex form and expects one answer. The fixed cases pin the limits of that answer: how
 * many closes it needs, how strong the correlation must be, which pairs count and who wins a tie.
 * The last test has no expected ticker of its own: on random data the plain form serves as the
 * reference for the index.
 */
#include "scout/sector_correlation.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kestrune::correlated_sector_etf;
using kestrune::DatedClose;
using kestrune::SectorCloseIndex;
using kestrune::SectorSeries;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Keys are counted up from here as plain integers, not as calendar dates: thirty steps on is
// 20240132. The tests need only their order and equality.
constexpr std::int32_t kFirstDate = 20240102;

// Two return series of `count` values whose sample correlation is r: the
// second is r times the first plus an orthogonal part of the same spread.
struct ReturnPair {
    // Entry i of both vectors belongs to the same step, so the two must keep the same length and
    // order.
    std::vector<double> symbol;
    std::vector<double> sector;
};

// The correlation comes out as r up to rounding whatever the generator draws, so the tests rest on
// r and not on particular values. The count must be at least 3: with two centred values z is a
// multiple of x, nothing is left after the projection and scale_z breaks down. The same count and
// seed give the same symbol series for any r.
ReturnPair returns_correlated(int count, double r, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0, 1);
    std::vector<double> x(count);
    std::vector<double> z(count);
    for (int i = 0; i < count; ++i) {
        x[i] = normal(random);
        z[i] = normal(random);
    }
    auto center = [](std::vector<double>& v) {
        double mean = 0;
        for (double value : v) mean += value / static_cast<double>(v.size());
        for (double& value : v) value -= mean;
    };
    auto dot = [](const std::vector<double>& a, const std::vector<double>& b) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
        return sum;
    };
    // Centring has to come before the projection, because only for series with mean zero does a
    // zero dot product mean zero correlation.
    center(x);
    center(z);
    const double projection = dot(x, z) / dot(x, x);
    for (int i = 0; i < count; ++i) z[i] -= projection * x[i];
    // Both parts get a spread of 0.01, which keeps 1 + return well above zero, so the closes stay
    // positive.
    const double scale_x = 0.01 / std::sqrt(dot(x, x) / count);
    const double scale_z = 0.01 / std::sqrt(dot(z, z) / count);
    ReturnPair pair;
    for (int i = 0; i < count; ++i) {
        pair.symbol.push_back(x[i] * scale_x);
        // The squares of the two weights sum to 1, so the sector's spread is 0.01 as well. With r
        // = 0.6 the weights are 0.6 and 0.8.
        pair.sector.push_back(r * x[i] * scale_x + std::sqrt(1 - r * r) * z[i] * scale_z);
    }
    return pair;
}

// Closes from returns, one point per date starting at first_date + offset.
std::vector<DatedClose> closes_from(const std::vector<double>& returns, int offset = 0, int date_step = 1) {
    // The starting close of 100 has no return of its own, so n returns give n + 1 closes. The
    // length checks in the tests count on this.
    std::vector<DatedClose> closes{{kFirstDate + offset, 100}};
    for (std::size_t i = 0; i < returns.size(); ++i) {
        const double last = closes.back().close;
        closes.push_back({closes.back().date_key + date_step, last * (1 + returns[i])});
    }
    return closes;
}

SectorSeries sector(const std::string& ticker, std::vector<DatedClose> closes) {
    return SectorSeries{ticker, std::move(closes)};
}

// Both forms answer, and answer alike, for sectors in sector_etfs order.
std::string guess(const std::vector<DatedClose>& symbol, const std::vector<SectorSeries>& sectors) {
    // The order matters because the plain form settles a tie by the order of its vector and the
    // index by sector_etfs. Tests that list funds in another order call the forms directly.
    const std::string plain = correlated_sector_etf(symbol, sectors);
    const std::string indexed = correlated_sector_etf(symbol, SectorCloseIndex(sectors));
    EXPECT_EQ(plain, indexed);
    return plain;
}

TEST(SectorCorrelation, ACloselyCorrelatedSectorIsNamed) {
    // Thirty returns make 31 closes, the shortest history these tests expect to be answered; the
    // next test takes one close away.
    const ReturnPair pair = returns_correlated(30, 0.9, 1);
    const std::vector<DatedClose> symbol = closes_from(pair.symbol);
    ASSERT_EQ(symbol.size(), 31u);
    EXPECT_EQ(guess(symbol, {sector("XLE", closes_from(pair.sector))}), "XLE");
}

TEST(SectorCorrelation, ThirtyPointsAreTooFewWhateverTheSectors) {
    const ReturnPair pair = returns_correlated(29, 0.99, 2);
    const std::vector<DatedClose> symbol = closes_from(pair.symbol);
    ASSERT_EQ(symbol.size(), 30u);
    EXPECT_EQ(guess(symbol, {sector("XLK", symbol)}), "") << "even a sector equal to the symbol";
}

TEST(SectorCorrelation, FlatSeriesAndWeakCorrelationsNameNothing) {
    const std::vector<DatedClose> flat = closes_from(std::vector<double>(40, 0.0));
    const ReturnPair pair = returns_correlated(40, 0.9, 3);
    EXPECT_EQ(guess(flat, {sector("XLK", closes_from(pair.sector))}), "") << "a flat symbol";
    EXPECT_EQ(guess(closes_from(pair.symbol), {sector("XLK", flat)}), "") << "a flat sector";

    // Both pairs use seed 4 and differ only in r, so the change from no name to XLK comes from the
    // strength alone. The cut-off therefore lies between 0.33 and 0.37.
    const ReturnPair weak = returns_correlated(40, 0.33, 4);
    EXPECT_EQ(guess(closes_from(weak.symbol), {sector("XLK", closes_from(weak.sector))}), "");
    const ReturnPair enough = returns_correlated(40, 0.37, 4);
    EXPECT_EQ(guess(closes_from(enough.symbol), {sector("XLK", closes_from(enough.sector))}), "XLK");
}

TEST(SectorCorrelation, TheStrongerSectorWinsInEitherOrder) {
    const ReturnPair weaker = returns_correlated(50, 0.6, 5);
    ReturnPair stronger = returns_correlated(50, 0.8, 5);
    // The shared seed makes the symbol series identical, so one symbol can be set against both
    // sectors. If this failed, the comparisons below would mean nothing.
    ASSERT_EQ(weaker.symbol, stronger.symbol);
    const std::vector<DatedClose> symbol = closes_from(weaker.symbol);
    const std::vector<DatedClose> at_six = closes_from(weaker.sector);
    const std::vector<DatedClose> at_eight = closes_from(stronger.sector);

    // Only the plain form is asked here, with the stronger fund once last and once first, so
    // neither position can explain the result.
    EXPECT_EQ(correlated_sector_etf(symbol, std::vector<SectorSeries>{sector("XLB", at_six), sector("XLU", at_eight)}),
              "XLU");
    EXPECT_EQ(correlated_sector_etf(symbol, std::vector<SectorSeries>{sector("XLU", at_eight), sector("XLB", at_six)}),
              "XLU");
    EXPECT_EQ(guess(symbol, {sector("XLK", at_six), sector("XLF", at_eight)}), "XLF");
    EXPECT_EQ(guess(symbol, {sector("XLK", at_eight), sector("XLF", at_six)}), "XLK");
}

TEST(SectorCorrelation, OnATieTheEarlierSectorStays) {
    const ReturnPair pair = returns_correlated(40, 0.7, 6);
    const std::vector<DatedClose> closes = closes_from(pair.sector);
    const std::vector<DatedClose> symbol = closes_from(pair.symbol);
    EXPECT_EQ(correlated_sector_etf(symbol, std::vector<SectorSeries>{sector("XLY", closes), sector("XLP", closes)}),
              "XLY");
    EXPECT_EQ(correlated_sector_etf(symbol, std::vector<SectorSeries>{sector("XLP", closes), sector("XLY", closes)}),
              "XLP");
    // Here the forms differ on purpose: XLP is listed first, yet the index answers XLY, so this
    // case cannot go through guess.
    EXPECT_EQ(correlated_sector_etf(symbol, SectorCloseIndex(std::vector<SectorSeries>{sector("XLP", closes),
                                                                                       sector("XLY", closes)})),
              "XLY")
        << "the index tries the funds in sector_etfs order";
}

TEST(SectorCorrelation, OnlyTheNewestFiftyNinePairsCount) {
    // The newest 59 returns follow XLV; the 100 before them follow XLI.
    const ReturnPair newest = returns_correlated(59, 0.9, 7);
    const ReturnPair oldest = returns_correlated(100, 0.9, 8);
    // Each block has mean zero and spread 0.01, so a correlation over all 159 returns would be the
    // average of the block values weighted by length. XLI would get about 100/159 of 0.9, or 0.57,
    // and XLV about 59/159 of 0.9, or 0.33, apart from chance matches in the reversed blocks. XLV
    // can win only if the old block is left out.
    std::vector<double> symbol_returns = oldest.symbol;
    symbol_returns.insert(symbol_returns.end(), newest.symbol.begin(), newest.symbol.end());
    std::vector<double> health = oldest.symbol;  // unrelated to the old part's sector
    std::reverse(health.begin(), health.end());
    health.insert(health.end(), newest.sector.begin(), newest.sector.end());
    std::vector<double> industry = oldest.sector;
    // Reversing keeps the values and their spread but breaks the match by date, so XLI has no
    // built-in link to the symbol in the newest block.
    industry.insert(industry.end(), newest.symbol.rbegin(), newest.symbol.rend());
    EXPECT_EQ(guess(closes_from(symbol_returns), {sector("XLI", closes_from(industry)), sector("XLV", closes_from(health))}),
              "XLV");
}

TEST(SectorCorrelation, DateGapsAreNotBridged) {
    const ReturnPair pair = returns_correlated(40, 0.95, 9);
    // The symbol trades weekly; the sector's closes on those same days make
    // each weekly pair.
    const std::vector<DatedClose> weekly = closes_from(pair.symbol, 0, 7);
    const std::vector<DatedClose> sector_weekly = closes_from(pair.sector, 0, 7);
    // Day 0 carries the exact weekly close and days 1 to 6 drift up to 0.6 percent above it. The
    // keys stay ascending, since day 6 falls just before the next weekly key. Comparing on the
    // symbol's own dates recovers the 0.95 correlation.
    std::vector<DatedClose> sector_daily;
    for (const DatedClose& point : sector_weekly) {
        for (int day = 0; day < 7; ++day) sector_daily.push_back({point.date_key + day, point.close * (1 + 0.001 * day)});
    }
    EXPECT_EQ(guess(weekly, {sector("XLC", sector_daily)}), "XLC");

    // A sector missing every other one of the symbol's dates shares no
    // neighbouring pair, and its closes are not carried over the holes.
    const std::vector<DatedClose> symbol = closes_from(pair.symbol);
    std::vector<DatedClose> holes;
    const std::vector<DatedClose> full = closes_from(pair.sector);
    // Of 41 closes the 21 at even positions stay, so each neighbouring pair of symbol dates has
    // one end the fund lacks.
    for (std::size_t i = 0; i < full.size(); i += 2) holes.push_back(full[i]);
    EXPECT_EQ(guess(symbol, {sector("XLC", holes)}), "");
}

TEST(SectorCorrelation, BadClosesAreSkippedNotTrusted) {
    // Seventy returns leave room for the damage: four bad closes, none next to another, spoil
    // eight pairs, and the 62 left still cover the 59 that count.
    const ReturnPair pair = returns_correlated(70, 0.9, 10);
    std::vector<DatedClose> symbol = closes_from(pair.symbol);
    std::vector<DatedClose> fund = closes_from(pair.sector);
    // Each drops the two pairs it belongs to; the walk reaches further back.
    symbol[60].close = kNaN;
    symbol[50].close = -kInf;
    fund[55].close = -kInf;
    fund[45].close = kNaN;
    EXPECT_EQ(guess(symbol, {sector("XLK", fund)}), "XLK");

    std::vector<DatedClose> broken(40, DatedClose{kFirstDate, kNaN});
    EXPECT_EQ(guess(broken, {sector("XLK", fund)}), "");
    // Empty input on either side gives the empty answer in both forms, not a failure.
    EXPECT_EQ(guess({}, {}), "");
    EXPECT_EQ(guess(symbol, {}), "");
}

TEST(SectorCloseIndex, LeavesOutTickersThatAreNoSectorFund) {
    const ReturnPair pair = returns_correlated(40, 0.99, 11);
    const std::vector<DatedClose> symbol = closes_from(pair.symbol);
    const std::vector<SectorSeries> sectors{sector("SPY", closes_from(pair.sector))};
    EXPECT_EQ(correlated_sector_etf(symbol, sectors), "SPY") << "the plain form names any series";
    // SPY is not among sector_etfs, so the index ends up with nothing to compare, just like the
    // default-built one below.
    EXPECT_EQ(correlated_sector_etf(symbol, SectorCloseIndex(sectors)), "");
    EXPECT_EQ(correlated_sector_etf(symbol, SectorCloseIndex()), "");
}

// Random symbols against random funds, with holes, repeated dates and bad
// closes on both sides: the index gives the plain form's answer every time.
TEST(SectorCloseIndex, AgreesWithThePlainSeriesOnRandomData) {
    // One generator feeds lengths, correlations, seeds and damage, so adding or moving a draw
    // changes the trials that come after it.
    std::mt19937 random(20240615);
    std::uniform_real_distribution<double> unit(0, 1);
    // The range runs from histories too short to answer to ones far longer than the 59 pairs that
    // count.
    std::uniform_int_distribution<int> length(20, 340);
    int named = 0;
    constexpr int kTrials = 150;
    for (int trial = 0; trial < kTrials; ++trial) {
        const int points = length(random);
        const ReturnPair base = returns_correlated(points, 0.2 + 0.75 * unit(random), random());
        auto roughen = [&](std::vector<DatedClose> closes) {
            std::vector<DatedClose> out;
            for (DatedClose point : closes) {
                // One roll picks at most one kind of damage. A roll of 0.09 adds the date twice,
                // first with the close raised by one percent and then unchanged; a roll of 0.03
                // drops it.
                const double roll = unit(random);
                if (roll < 0.05) continue;                      // a hole
                if (roll < 0.07) point.close = kNaN;            // a bad close
                else if (roll < 0.08) point.close = 0;          // a zero
                else if (roll < 0.085) point.close = kInf;      // an overflow
                else if (roll < 0.10) out.push_back({point.date_key, point.close * 1.01});  // a repeat
                out.push_back(point);
            }
            return out;
        };
        const std::vector<DatedClose> symbol = roughen(closes_from(base.symbol));
        std::vector<SectorSeries> sectors;
        for (const std::string_view etf : kestrune::sector_etfs) {
            if (unit(random) < 0.15) continue;  // a fund whose bars did not arrive
            const ReturnPair mix = returns_correlated(points, 2 * unit(random) - 1, random());
            std::vector<double> returns(points);
            const double weight = unit(random);
            // A weight near 1 makes the fund follow the series tied to the symbol, and one near 0
            // leaves it independent, so strong and weak candidates meet in one trial.
            for (int i = 0; i < points; ++i) returns[i] = weight * base.sector[i] + (1 - weight) * mix.sector[i];
            // The offset is 0, 1 or 2 days (0.5 * 3 is cut to 1). A shifted fund still shares most
            // dates with the symbol, but its returns land on the wrong ones.
            sectors.push_back(sector(std::string(etf), roughen(closes_from(returns, static_cast<int>(unit(random) * 3)))));
        }
        const std::string plain = correlated_sector_etf(symbol, sectors);
        EXPECT_EQ(correlated_sector_etf(symbol, SectorCloseIndex(sectors)), plain) << "trial " << trial;
        if (!plain.empty()) ++named;
    }
    // Two empty answers agree trivially, so at least 38 of the 150 trials must name a fund.
    EXPECT_GT(named, kTrials / 4) << "the data must name sectors often enough to compare";
}

}  // namespace
