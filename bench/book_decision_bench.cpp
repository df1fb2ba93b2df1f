// The book decision as the desk's worker pass runs it: every enabled book of
// a symbol, each with its 420 trigger and 420 fast bars, the real committee
// with the calibration loaded, the playbooks, the live range bars and the
// blocked-entry shadow. One symbol through all four books, then a pass over
// 100 symbols. Target: 100 symbols x 4 books under 100 ms on one core.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_bars.h"
#include "calibrated_folder.h"
#include "foundation/storage/data_folder.h"
#include "signals/books/book_decision.h"
#include "signals/indicators/indicator_snapshot.h"
#include "signals/indicators/market_regime_classifier.h"
#include "support/fake_clock.h"

namespace {

using namespace kestrune;

constexpr std::int64_t kMonday0930 = 1'748'871'000'000;  // 2025-06-02 09:30 Eastern
constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kSymbols = 100;

std::vector<Bar> scaled(const std::vector<Bar>& bars, double f) {
    std::vector<Bar> out = bars;
    for (Bar& b : out) {
        b.open *= f;
        b.high *= f;
        b.low *= f;
        b.close *= f;
    }
    return out;
}

// One watched symbol: its day series (5-minute bars over 1-minute fast
// bars), its swing series (hourly over 15-minute bars), daily bars, live
// range bars and order-flow tape, and the desk's memory of each book.
struct Symbol {
    explicit Symbol(double f)
        : daily(scaled(bench::daily_bars(), f)),
          daily_snapshot(build_daily_snapshot(daily)),
          minute(scaled(bench::minute_bars(), f)),
          quarter(scaled(bench::random_walk(420, kMonday0930, 15 * 60'000, kDayMs, 26), f)) {
        day.bars = scaled(bench::random_walk(420, kMonday0930, 5 * 60'000, kDayMs, 78), f);
        day.day = true;
        day.label = "5m day tape (420 bars)";
        swing.bars = scaled(bench::random_walk(420, kMonday0930, 60 * 60'000, kDayMs, 7), f);
        swing.label = "1H swing trigger (420 bars from 15m)";
        for (const Bar& b : minute) {
            builder.on_print(b.t_ms, b.close, b.close - 0.01, b.close + 0.01, 0, b.volume / 10);
            Quote q;
            q.bid = b.close - 0.01;
            q.ask = b.close + 0.01;
            q.bid_size = 300;
            q.ask_size = 200;
            q.last = b.close;
            q.last_size = b.volume / 10;
            q.source = "trade";
            q.updated_ms = b.t_ms;
            flow.on_quote(q);
        }
    }

    std::vector<Bar> daily;
    IndicatorSnapshot daily_snapshot;
    std::vector<Bar> minute;
    std::vector<Bar> quarter;
    BarSeries day;
    BarSeries swing;
    RangeBarBuilder builder;
    OrderFlowTape flow;
    BookMemory memory[4];
};

struct Desk {
    Desk() {
        settings.enable_probability_bloc = true;
        settings.probability_min_samples = 20;
        settings.enable_fib_scalp = true;
        regime = classify_market_regime(bench::daily_bars(), {});
        for (int i = 0; i < kSymbols; ++i) symbols.push_back(std::make_unique<Symbol>(1 + 0.01 * i));
    }

    BookEvaluation evaluate(Symbol& s, BookKind book) {
        const bool day_book = is_day_book(book);
        const BarSeries& series = day_book ? s.day : s.swing;
        BookDecisionContext c;
        c.book = book;
        c.settings = &settings;
        c.symbol = "KSTR";
        const double last = series.bars.back().close;
        c.quote.bid = last - 0.01;
        c.quote.ask = last + 0.01;
        c.quote.last = last;
        c.price = last;
        c.quote_reference_price = last;
        c.trigger = &series;
        c.fast_bars = day_book ? &s.minute : &s.quarter;
        c.daily_bars = &s.daily;
        c.daily_snapshot = &s.daily_snapshot;
        c.short_side = is_short_book(book);
        c.market_state = "open";
        c.clock.date = "2025-06-02";
        c.clock.timestamp = clock.now_ms() / 1000;
        c.shadow_wanted = true;
        c.regime = regime;
        c.equity = 95'000;
        c.equity_peak = 100'000;
        c.sector = "XLK";
        c.live_range = [&s](const LiveRangeQuery& q) { return read_live_range(&s.builder, &s.flow, q); };
        c.memory = &s.memory[book_index(book)];
        c.gate_counts = &counts;
        c.time_source = &clock;
        return evaluate_book_decision(c);
    }

    SettingsRecord settings;
    MarketRegime regime;
    std::vector<std::unique_ptr<Symbol>> symbols;
    GateCounts counts;
    // Moved a minute every pass, so every blocked entry is re-evaluated:
    // the shadow's worst case.
    testing::FakeClock clock{kMonday0930 + 4 * kDayMs + 6 * 60 * 60'000};
};

void BM_OneSymbolFourBooks(benchmark::State& state) {
    bench::CalibratedFolder folder;
    ScopedDataFolder scoped(folder.path());
    Desk desk;
    Symbol& s = *desk.symbols.front();
    for (auto _ : state) {
        for (const BookKind book : kAllBooks) benchmark::DoNotOptimize(desk.evaluate(s, book));
        desk.clock.advance(60'000);
    }
}

void BM_HundredSymbolsFourBooks(benchmark::State& state) {
    bench::CalibratedFolder folder;
    ScopedDataFolder scoped(folder.path());
    Desk desk;
    for (auto _ : state) {
        for (const auto& s : desk.symbols) {
            for (const BookKind book : kAllBooks) {
                benchmark::DoNotOptimize(desk.evaluate(*s, book));
            }
        }
        desk.clock.advance(60'000);
    }
}

}  // namespace

BENCHMARK(BM_OneSymbolFourBooks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HundredSymbolsFourBooks)->Unit(benchmark::kMillisecond);
