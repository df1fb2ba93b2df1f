// The desk pass's calendar questions for a full watchlist over a calendar
// of several years of reports (one pass: three questions per symbol and
// book). The ticker box's local matches, as the UI thread runs them every frame
// while the box is open, over a universe the size of a full US listing; and
// the desk's sector guesses for a watchlist of unclassified symbols against
// the index it builds once per sector refresh (beside, the plain form that
// builds a map per fund for every symbol).
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "scout/event_calendar.h"
#include "scout/sector_correlation.h"
#include "scout/sector_tables.h"
#include "scout/ticker_universe.h"

namespace {

using kestrune::DatedClose;
using kestrune::SectorSeries;

// 12,000 distinct tickers of one to five letters, sorted, spread over the
// alphabet as a real listing is.
std::vector<std::string> listing() {
    std::mt19937 random(12000);
    std::uniform_int_distribution<int> letter(0, 25);
    std::uniform_int_distribution<int> length(1, 5);
    std::vector<std::string> symbols;
    while (symbols.size() < 12000) {
        std::string symbol;
        const int n = length(random);
        for (int i = 0; i < n; ++i) symbol += static_cast<char>('A' + letter(random));
        symbols.push_back(symbol);
        if (symbols.size() == 12000) {
            std::sort(symbols.begin(), symbols.end());
            symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
        }
    }
    return symbols;
}

void BM_FindLocalSymbols(benchmark::State& state, const char* query) {
    kestrune::TickerUniverse universe(listing);
    benchmark::DoNotOptimize(universe.find("", 12));  // the first frame's build is not timed
    for (auto _ : state) benchmark::DoNotOptimize(universe.find(query, 12));
}
BENCHMARK_CAPTURE(BM_FindLocalSymbols, A, "A")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FindLocalSymbols, AM, "AM")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FindLocalSymbols, no_match, "QZX9")->Unit(benchmark::kMicrosecond);

constexpr int kCloses = 340;
constexpr int kSymbols = 48;

std::vector<DatedClose> random_walk(std::mt19937& random, double start) {
    std::normal_distribution<double> step(0, 0.012);
    std::vector<DatedClose> closes;
    double close = start;
    for (int i = 0; i < kCloses; ++i) {
        closes.push_back({20240102 + i, close});
        close *= 1 + step(random);
    }
    return closes;
}

struct Watchlist {
    std::vector<SectorSeries> sectors;
    std::vector<std::vector<DatedClose>> symbols;
};

Watchlist watchlist() {
    std::mt19937 random(48);
    Watchlist list;
    for (const std::string_view etf : kestrune::sector_etfs) {
        list.sectors.push_back(SectorSeries{std::string(etf), random_walk(random, 80)});
    }
    for (int i = 0; i < kSymbols; ++i) list.symbols.push_back(random_walk(random, 50));
    return list;
}

// One sector refresh's worth: the index built, then every symbol guessed.
void BM_CorrelatedSectorEtfIndexed(benchmark::State& state) {
    const Watchlist list = watchlist();
    for (auto _ : state) {
        const kestrune::SectorCloseIndex index(list.sectors);
        for (const auto& symbol : list.symbols) benchmark::DoNotOptimize(kestrune::correlated_sector_etf(symbol, index));
    }
}
BENCHMARK(BM_CorrelatedSectorEtfIndexed)->Unit(benchmark::kMicrosecond);

// The same guesses once the index exists, as every later pass makes them.
void BM_CorrelatedSectorEtfIndexReused(benchmark::State& state) {
    const Watchlist list = watchlist();
    const kestrune::SectorCloseIndex index(list.sectors);
    for (auto _ : state) {
        for (const auto& symbol : list.symbols) benchmark::DoNotOptimize(kestrune::correlated_sector_etf(symbol, index));
    }
}
BENCHMARK(BM_CorrelatedSectorEtfIndexReused)->Unit(benchmark::kMicrosecond);

void BM_CorrelatedSectorEtfPlain(benchmark::State& state) {
    const Watchlist list = watchlist();
    for (auto _ : state) {
        for (const auto& symbol : list.symbols) {
            benchmark::DoNotOptimize(kestrune::correlated_sector_etf(symbol, list.sectors));
        }
    }
}
BENCHMARK(BM_CorrelatedSectorEtfPlain)->Unit(benchmark::kMicrosecond);

constexpr int kWatched = 200;
constexpr int kBooks = 4;

// 5,000 rows: market-wide releases every few days and the reports of 1,200
// symbols, the watched ones among them.
kestrune::EventCalendar busy_calendar() {
    std::mt19937 random(5000);
    std::uniform_int_distribution<int> month(1, 12);
    std::uniform_int_distribution<int> day(1, 28);
    std::uniform_int_distribution<int> year(2024, 2026);
    kestrune::EventCalendar calendar;
    auto date = [&] {
        char text[11];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year(random), month(random), day(random));
        return std::string(text);
    };
    for (int i = 0; i < 300; ++i) {
        kestrune::CalendarEvent event;
        event.date = date();
        event.kind = i % 3 == 0 ? "FOMC" : "CPI";
        kestrune::add_calendar_event(calendar, event);
    }
    for (int i = 0; calendar.size() < 5000; ++i) {
        kestrune::CalendarEvent event;
        event.date = date();
        event.kind = "EARNINGS";
        event.symbol = std::string("W").append(std::to_string(i % 1200));
        event.when = i % 2 == 0 ? "BMO" : "AMC";
        event.from_broker = true;
        kestrune::add_calendar_event(calendar, event);
    }
    return calendar;
}

void BM_CalendarQueriesOnePass(benchmark::State& state) {
    const kestrune::EventCalendar calendar = busy_calendar();
    std::vector<std::string> watched;
    for (int i = 0; i < kWatched; ++i) watched.push_back(std::string("W").append(std::to_string(i * 6)));
    const std::string today = "2025-06-12";
    for (auto _ : state) {
        int answers = 0;
        for (const std::string& symbol : watched) {
            for (int book = 0; book < kBooks; ++book) {
                answers += calendar.in_event_blackout(symbol, today, 600) ? 1 : 0;
                answers += calendar.event_within_3_days(symbol, today) ? 1 : 0;
                answers += calendar.earnings_before_next_session(symbol, today) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(answers);
    }
}
BENCHMARK(BM_CalendarQueriesOnePass)->Unit(benchmark::kMicrosecond);

}  // namespace
