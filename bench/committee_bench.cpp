// The entry committee on a realistic tape with the calibration loaded, and
// the per-symbol work of a desk pass: one symbol, four books (8 full
// snapshots, 1 higher-timeframe snapshot, 12 committee runs). Target: the
// composite under 1 ms on one core.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_bars.h"
#include "calibrated_folder.h"
#include "foundation/storage/data_folder.h"
#include "foundation/time/clock.h"
#include "signals/committee/committee.h"
#include "signals/indicators/indicator_snapshot.h"

namespace {

using namespace kestrune;

using bench::CalibratedFolder;
using bench::kBooks;

// Strategy and regime name match keys that CalibratedFolder writes, so the table holds buckets for
// this tape in each book.
BookTape book_tape(const IndicatorSnapshot& trigger, const IndicatorSnapshot& daily, int book) {
    BookTape tape;
    tape.trigger = trigger;
    tape.daily = daily;
    tape.regime.regime_name = "BULL_QUIET";
    tape.regime.breadth = 0.6;
    tape.strategy = "Buy The Dip Uptrend";
    tape.price = bench::minute_bars().back().close;
    tape.book = kAllBooks[static_cast<std::size_t>(book)];
    // The index is read as swing long, swing short, day long, day short, so kAllBooks has to keep
    // that order. Index 3 gives a day book on the short side.
    tape.day_book = book >= 2;
    tape.short_side = book % 2 == 1;
    tape.spread_pct = 0.03;
    // Swing books carry the flow size factor and day books the micro score; the other value stays
    // zero.
    tape.flow_size_factor = tape.day_book ? 0 : 0.1;
    tape.micro_score = tape.day_book ? 0.4 : 0;
    return tape;
}

// The minimum of 20 samples lies below the 30 in the smallest calibration buckets.
SettingsRecord calibrated_settings() {
    SettingsRecord settings;
    settings.enable_probability_bloc = true;
    settings.probability_min_samples = 20;
    return settings;
}

// Snapshots, tape and settings are built before the loop, so only the committee call is timed.
void BM_EvaluateCommittee(benchmark::State& state) {
    CalibratedFolder folder;
    ScopedDataFolder scoped(folder.path());
    const IndicatorSnapshot trigger = build_indicator_snapshot(bench::minute_bars(), 14, system_clock());
    const IndicatorSnapshot daily = build_htf_snapshot(bench::daily_bars());
    const BookTape tape = book_tape(trigger, daily, 0);
    const SettingsRecord settings = calibrated_settings();
    for (auto _ : state) benchmark::DoNotOptimize(evaluate_committee(tape, settings));
}

// Here the snapshots are built inside the loop, because they are part of the pass being measured.
void BM_OneSymbolFourBooks(benchmark::State& state) {
    CalibratedFolder folder;
    ScopedDataFolder scoped(folder.path());
    const SettingsRecord settings = calibrated_settings();
    for (auto _ : state) {
        IndicatorSnapshot snapshots[8];
        for (IndicatorSnapshot& s : snapshots) s = build_indicator_snapshot(bench::minute_bars(), 14, system_clock());
        const IndicatorSnapshot daily = build_htf_snapshot(bench::daily_bars());
        for (int run = 0; run < 12; ++run) {
            const int book = run % 4;
            // Twelve runs give each book three. Book 3 reads snapshot 6; the odd-numbered
            // snapshots count only through the cost of building them.
            benchmark::DoNotOptimize(evaluate_committee(book_tape(snapshots[2 * book], daily, book), settings));
        }
    }
}

}  // namespace

BENCHMARK(BM_EvaluateCommittee);
BENCHMARK(BM_OneSymbolFourBooks)->Unit(benchmark::kMicrosecond);
