// The bar series of one symbol pass: the desk's 1-minute history, the REST
// fallbacks with their labels, and the daily bars with their 15-minute
// cache.

#include <algorithm>

#include "desk/dated_closes.h"
#include "desk/symbol_pass.h"
#include "desk_core/order_classes.h"
#include "desk_core/session_rules.h"
#include "foundation/time/eastern_time.h"
#include "scout/sector_tables.h"
#include "signals/bars/minute_bar_builder.h"
#include "signals/indicators/indicator_snapshot.h"
#include "signals/indicators/session_indicators.h"

namespace kestrune {
namespace {

// A REST read or a built series with fewer bars than this is passed over, and the desk's own bar
// count must reach it before the desk series counts as used.
constexpr std::size_t kMinSeriesBars = 20;
constexpr std::size_t kMaxDailyBars = 340;
constexpr std::int64_t kStaleDeskBarsMs = 120'000;
constexpr std::int64_t kDailyCacheMs = 15 * 60'000;
constexpr std::int64_t kFifteenMinutesMs = 900'000;
constexpr std::int64_t kFiveMinutesMs = 300'000;

// The label is the only record of where a series came from, so rewording the fallback suffix in
// rest_fallback would change what intraday_bars decides.
bool has_rest_label(const BarSeries& series) { return series.label.find("REST") != std::string::npos; }

// Bars run oldest first, so the surplus goes from the front: 350 bars with n = 340 lose the first
// 10. The size test keeps the end iterator from falling before begin.
void keep_last(std::vector<Bar>& bars, std::size_t n) {
    if (bars.size() > n) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(n));
}

SharedBarSeries shared(BarSeries series) { return std::make_shared<const BarSeries>(std::move(series)); }

// The read as it came, noted on the pass when the desk's stop ended it.
Result<std::vector<Bar>> noting_stop(SymbolPassWork& work, Result<std::vector<Bar>> read) {
    // The flag is only ever raised here, so a later good read in the same pass does not clear it.
    // Other errors pass through unflagged.
    if (read.code() == ErrorCode::cancelled) work.read_stopped = true;
    return read;
}

// A daily snapshot: the higher-timeframe one with the daily 200-day average.
IndicatorSnapshot daily_snapshot_of(const std::vector<Bar>& bars) {
    IndicatorSnapshot snapshot = build_htf_snapshot(bars);
    snapshot.sma200 = build_daily_snapshot(bars).sma200;
    return snapshot;
}

}  // namespace

void SymbolPass::intraday_bars(SymbolPassWork& work) {
    if (!work.market_open) return;
    const bool want_swing = work.want_swing_long || work.want_swing_short;
    const int date = eastern_yyyymmdd(work.clock_ms);
    // The 1-minute history comes through the queue, a few tickers a pass: a
    // pass over thousands of rows (positions taken in at once) makes no
    // request per row before it goes on.
    bool history_waiting = false;
    if ((want_swing || work.want_day) && date > 0) {
        const std::shared_ptr<const DeskTriggerSeries> desk_series = feed_.hydrated_history(
            work.symbol, date, work.clock_ms, work.desk_ready, work.desk_bar_count, work.desk_last_ms);
        // One ready series is enough to count as taken. The other one is then not queued, and
        // history_waiting stays false for it.
        const bool taken = desk_series && (desk_series->swing_ready || desk_series->day_ready);
        if (taken) {
            // The pass reads the cached series where they stand.
            if (want_swing && desk_series->swing_ready) {
                // The aliasing pointer aims at the swing member but owns the whole desk series, so
                // nothing is copied and the series outlives its cache entry while the pass holds
                // it.
                work.swing = SharedBarSeries(desk_series, &desk_series->swing);
                work.swing_from_desk = true;
            }
            if (work.want_day && desk_series->day_ready) {
                work.day = SharedBarSeries(desk_series, &desk_series->day);
                work.day_from_desk = true;
            }
        } else if (!work.desk_ready) {
            // Asked before the enqueue below, so the answer describes the queue as it stood before
            // this pass added its request.
            history_waiting = feed_.history_waiting(work.symbol);
            feed_.enqueue_history({work.symbol}, date);
        }
    }
    // Staleness matters only for a held row with a known last bar: a bar exactly 120000 ms old
    // still passes, one of 120001 ms is stale.
    work.desk_stale = work.holding && work.desk_last_ms > 0 && work.clock_ms - work.desk_last_ms > kStaleDeskBarsMs;
    // A row whose history still waits its turn waits for it: the REST
    // fallback would make that same request for every such row. One whose
    // request was made and brought nothing falls back.
    const bool desk_unusable = (!work.desk_ready && !history_waiting) || work.desk_stale;
    if (want_swing && !work.swing_from_desk && desk_unusable) rest_fallback(work, true);
    if (work.want_day && !work.day_from_desk && desk_unusable) rest_fallback(work, false);
    if (work.desk_stale) {
        work.swing_from_desk = false;
        work.day_from_desk = false;
    }
    // Both pointers are read whichever books are wanted, so swing and day must be non-null on
    // entry, if only as empty series.
    const bool rest = has_rest_label(*work.swing) || has_rest_label(*work.day);
    // evaluate_books hands the books their source bars only when this is true. The desk bar count
    // is required even for a REST series, while a REST label stands in for readiness and excuses
    // staleness.
    work.desk_series_used = work.desk_bar_count >= kMinSeriesBars && (work.swing_from_desk || work.day_from_desk || rest) &&
                            (work.desk_ready || rest) && (!work.desk_stale || rest);
}

// Tries 1-minute bars first and coarser bars second, so one call can cost two requests. When
// neither serves, the slot keeps what it had.
void SymbolPass::rest_fallback(SymbolPassWork& work, bool swing) {
    SharedBarSeries& series = swing ? work.swing : work.day;
    const Result<std::vector<Bar>> minutes = noting_stop(
        work, host_.intraday_bars(work.symbol, "1min", minute_history_lookback(work.views->desk.broker)));
    if (minutes.ok() && minutes.value().size() >= kMinSeriesBars) {
        DeskTriggerSeries built = build_desk_trigger_series(minutes.value(), work.clock_ms);
        if (swing ? built.swing_ready : built.day_ready) {
            BarSeries taken = std::move(swing ? built.swing : built.day);
            taken.label += " (REST 1m fallback)";
            series = shared(std::move(taken));
        }
    }
    // Tests the slot, not the read: a 1-minute series that was ready but has under 20 bars stays
    // in place unless the coarse bars replace it.
    if (series->bars.size() >= kMinSeriesBars) return;
    const Result<std::vector<Bar>> coarse = noting_stop(
        work, swing ? host_.intraday_bars(work.symbol, "15min", 40) : host_.intraday_bars(work.symbol, "5min", 5));
    if (!coarse.ok() || coarse.value().size() < kMinSeriesBars) return;
    std::vector<Bar> bars = coarse.value();
    drop_forming_bar(bars, swing ? kFifteenMinutesMs : kFiveMinutesMs, work.clock_ms);
    // Counted again because the forming bar may have gone: 20 bars read can leave 19, which is too
    // few.
    if (bars.size() < kMinSeriesBars) return;
    if (!swing) {
        series = shared(make_day_trigger_series(bars));
        return;
    }
    BarSeries made = make_swing_trigger_series(bars);
    // Clock-hour bars: the hour still forming is not a bar yet.
    if (made.label.rfind("1H", 0) == 0) drop_current_hour_bar(made.bars, work.clock_ms);
    series = shared(std::move(made));
}

// Only an unheld row of refresh class 2 may use the cache. A failed read leaves daily_bars and the
// snapshot as they were, so the pointer must be non-null on entry.
void SymbolPass::daily_bars(SymbolPassWork& work) {
    const std::string key = normalize_ticker(work.symbol);
    bool cached = false;
    if (work.refresh_class == 2 && !work.holding) {
        if (std::optional<DailyCacheEntry> entry = feed_.daily_cached(key, kDailyCacheMs)) {
            work.daily_bars = std::move(entry->bars);
            work.daily_snapshot = std::move(entry->snapshot);
            cached = true;
        }
    }
    if (cached) {
        if (work.daily_bars->size() > kMaxDailyBars) {
            // The cached vector is shared and const, so the trim works on a copy, and the snapshot
            // is rebuilt to match the shorter history.
            std::vector<Bar> kept = *work.daily_bars;
            keep_last(kept, kMaxDailyBars);
            work.daily_bars = std::make_shared<const std::vector<Bar>>(std::move(kept));
            work.daily_snapshot = daily_snapshot_of(*work.daily_bars);
        }
    } else {
        Result<std::vector<Bar>> daily = noting_stop(work, host_.daily_bars(work.symbol));
        if (daily.ok()) {
            std::vector<Bar> bars = std::move(daily).value();
            const std::string& state = work.clock.state;
            if ((state == "open" || state == "pre" || state == "premarket") && !bars.empty()) {
                // Today's bar goes before the trim: 341 bars with today's among them leave 340
                // finished sessions, where trimming first would leave 339.
                bars = drop_current_session_bars(bars, work.clock_ms);
            }
            keep_last(bars, kMaxDailyBars);
            work.daily_bars = std::make_shared<const std::vector<Bar>>(std::move(bars));
            // With 19 bars or fewer the bars are still kept for the pass, but no snapshot is built
            // and nothing is cached, so the next pass reads again.
            if (work.daily_bars->size() > 19) {
                work.daily_snapshot = daily_snapshot_of(*work.daily_bars);
                feed_.keep_daily(key, DailyCacheEntry{work.daily_snapshot, work.daily_bars, 0});
            }
        }
    }
    const std::vector<Bar>& daily_bars = *work.daily_bars;
    context_.learn_sector(work.symbol, daily_bars);

    const bool want_swing = work.want_swing_long || work.want_swing_short;
    // Daily bars stand in only for a wholly empty swing series; a short one is left alone. The
    // label carries the count, as in "daily fallback (340 bars)".
    if (work.swing->bars.empty() && want_swing && daily_bars.size() > 19) {
        BarSeries fallback;
        fallback.bars = daily_bars;
        fallback.label = "daily fallback (";
        fallback.label += std::to_string(daily_bars.size());
        fallback.label += " bars)";
        work.swing = shared(std::move(fallback));
    }
    // Written as a negation so that a NaN price is replaced too. The swing close tried first may
    // be a daily close, put there by the fallback above.
    if (!(work.price > 0)) {
        if (!work.swing->bars.empty()) {
            work.price = work.swing->bars.back().close;
        } else if (!work.day->bars.empty()) {
            work.price = work.day->bars.back().close;
        } else if (work.daily_snapshot.kalman > 0) {
            // The last resort; without it the price stays unusable, and keep_mark then leaves the
            // row's last price untouched.
            work.price = work.daily_snapshot.kalman;
        }
    }
}

}  // namespace kestrune
