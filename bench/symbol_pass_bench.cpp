// One desk pass over 100 watched symbols with all four books on: from the
// series in hand (the desk's cached trigger series of the 1-minute bars)
// through the book decisions, the lead, the row refresh, the entry gates and
// the row's save and write-back. The books of one series share their
// indicator snapshots, and the desk keeps them from pass to pass while the
// bars stay the same. Targets (CPU per pass): at most 10 ms when no series
// got a new bar since the last pass, 25 ms when every series got one, and
// 100 ms for 1,000 symbols without a new bar.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_bars.h"
#include "desk/engine_pass_probe.h"
#include "signals/indicators/indicator_snapshot.h"
#include "support/fake_clock.h"

namespace {

using namespace kestrune;

constexpr std::int64_t kMonday0930 = 1'748'871'000'000;  // 2025-06-02 09:30 Eastern
constexpr std::int64_t kDayMs = 86'400'000;
constexpr const char* kMarketDate = "2025-06-06";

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

struct Desk {
    explicit Desk(int symbols) : root(make_root()), wall(kMonday0930 + 4 * kDayMs + 6 * 60 * 60'000), steady(1'000) {
        EngineOptions options;
        options.wall_clock = &wall;
        options.interval_clock = &steady;
        options.program_folder = root + "/";
        options.worker = WorkerMode::caller;
        options.calibration_origin = "http://127.0.0.1:9";
        // Nothing may leave the machine: the option reads of the IV rank
        // meet a closed loopback port.
        options.tradier_endpoints.production = "http://127.0.0.1:9";
        options.tradier_endpoints.sandbox = "http://127.0.0.1:9";
        engine = std::make_unique<Engine>(root + "/data", options);
        SettingsRecord desk = engine->settings().desk();
        desk.margin_account = true;
        desk.enable_swing_long = desk.enable_swing_short = desk.enable_day_long = desk.enable_day_short = true;
        desk.daily_loss_limit_pct = 0;
        engine->settings().apply_desk(desk, false);
        EnginePassProbe::set_regime(*engine, "BULL_QUIET");
        EnginePassProbe::set_market_text(*engine, "open");
        EnginePassProbe::set_session_anchor(*engine, kMarketDate, 100'000);
        for (int i = 0; i < symbols; ++i) works.push_back(make_work(i));
    }
    ~Desk() {
        engine.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    static std::string make_root() {
        std::string root = (std::filesystem::temp_directory_path() / "symbol_pass_bench_XXXXXX").string();
        if (mkdtemp(root.data()) == nullptr) std::abort();
        return root;
    }

    SymbolPassWork make_work(int i) {
        const double f = 1 + 0.01 * i;
        SymbolState row;
        row.symbol = "S" + std::to_string(i);
        row.tape_side = i % 2 == 0 ? "long" : "short";
        EnginePassProbe::put_row(*engine, row);

        SymbolPassWork work;
        work.symbol = row.symbol;
        work.views = engine->settings().views();
        work.row = row;
        work.market_text = "open";
        work.market_open = true;
        work.clock.state = "open";
        work.clock.date = kMarketDate;
        work.clock.timestamp = wall.now_ms() / 1000;
        work.phase = 4;
        work.tradable_now = true;
        work.now_ms = wall.now_ms();
        work.clock_ms = wall.now_ms();
        for (const BookKind book : kAllBooks) work.book_on[book_index(book)] = true;
        work.want_swing_long = work.want_swing_short = work.want_day = true;
        BarSeries day;
        day.bars = scaled(bench::random_walk(420, kMonday0930, 5 * 60'000, kDayMs, 78), f);
        day.source_bars = scaled(bench::minute_bars(), f);
        day.day = true;
        day.label = "5m day (1m desk, 420 bars)";
        work.day = std::make_shared<const BarSeries>(std::move(day));
        BarSeries swing;
        swing.bars = scaled(bench::random_walk(420, kMonday0930, 60 * 60'000, kDayMs, 7), f);
        swing.source_bars = scaled(bench::random_walk(420, kMonday0930, 15 * 60'000, kDayMs, 26), f);
        swing.label = "1H swing (1m desk, 420 bars)";
        work.swing = std::make_shared<const BarSeries>(std::move(swing));
        work.desk_series_used = true;
        work.daily_bars = std::make_shared<const std::vector<Bar>>(scaled(bench::daily_bars(), f));
        work.daily_snapshot = build_daily_snapshot(*work.daily_bars);
        work.price = work.day->bars.back().close;
        work.quote.symbol = row.symbol;
        work.quote.bid = work.price - 0.01;
        work.quote.ask = work.price + 0.01;
        work.quote.last = work.price;
        work.quote.updated_ms = wall.now_ms();
        work.quote_fresh = true;
        return work;
    }

    std::string root;
    testing::FakeClock wall;
    testing::FakeClock steady;
    std::unique_ptr<Engine> engine;
    std::vector<SymbolPassWork> works;

    // One pass as the desk worker runs it, ending with the pass's batched
    // saves.
    void pass() {
        for (const SymbolPassWork& prepared : works) {
            SymbolPassWork work = prepared;
            EnginePassProbe::score_and_finish(*engine, work);
            benchmark::DoNotOptimize(work.row.last_score);
        }
        EnginePassProbe::end_of_pass(*engine);
        wall.advance(60'000);
        steady.advance(60'000);
    }

    // Every series of every symbol moves on by one bar, as when a minute
    // closes: the window of each keeps its length, and the desk's cache
    // holds new series the passes share.
    void new_bars() {
        for (SymbolPassWork& work : works) {
            for (SharedBarSeries* shared : {&work.day, &work.swing}) {
                BarSeries series = **shared;
                move_on(series.bars);
                move_on(series.source_bars);
                *shared = std::make_shared<const BarSeries>(std::move(series));
            }
        }
    }

    static void move_on(std::vector<Bar>& bars) {
        Bar next = bars.back();
        next.t_ms += next.t_ms - bars[bars.size() - 2].t_ms;
        next.open = next.close;
        next.close += bars.size() % 2 == 0 ? 0.05 : -0.04;
        next.high = std::max(next.open, next.close) + 0.1;
        next.low = std::min(next.open, next.close) - 0.1;
        bars.erase(bars.begin());
        bars.push_back(next);
    }
};

// The first pass reads each ticker's option chain for its IV rank (once an
// hour), which a steady pass does not.
void no_new_bar(benchmark::State& state, int symbols) {
    Desk desk(symbols);
    desk.pass();
    for (auto _ : state) desk.pass();
}

void BM_PassHundredSymbolsFourBooks(benchmark::State& state) { no_new_bar(state, 100); }

void BM_PassThousandSymbolsFourBooks(benchmark::State& state) { no_new_bar(state, 1000); }

void BM_PassHundredSymbolsFourBooksEverySeriesNewBar(benchmark::State& state) {
    Desk desk(100);
    desk.pass();
    for (auto _ : state) {
        state.PauseTiming();
        desk.new_bars();
        state.ResumeTiming();
        desk.pass();
    }
}

}  // namespace

BENCHMARK(BM_PassHundredSymbolsFourBooks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassHundredSymbolsFourBooksEverySeriesNewBar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassThousandSymbolsFourBooks)->Unit(benchmark::kMillisecond);
