/*
 * Builds one-minute bars of the regular session from single prints, and derives the desk's day and
 * swing series from such bars. on_print grows one forming bar; the first print of a later minute
 * moves it to today's bars, and on_print then returns true. seed replaces the stored bars with a
 * given history and drops the forming bar, after which prints carry on. Both follow day_: a newer
 * day clears the state and an older one is refused. build_desk_trigger_series uses none of that
 * state, only the bars it is handed.
 */
#include "signals/bars/minute_bar_builder.h"

#include <algorithm>

#include "foundation/time/eastern_time.h"
#include "foundation/time/exchange_calendar.h"
#include "signals/bars/bar_resampling.h"

namespace kestrune {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kLatePrintLimitMs = 60'000;
constexpr std::int64_t kFiveMinutesMs = 300'000;
constexpr std::int64_t kFifteenMinutesMs = 900'000;
constexpr std::size_t kMinSeriesBars = 20;

constexpr int kEarlyCloseLastMinute = 12 * 60 + 59;  // the market closes at 13:00

// The regular session of the stamp's own date: prints after an early close
// are after-hours trades, however the clock reads.
bool in_regular_session(const SessionStamp& stamp) {
    if (!stamp.dated() || stamp.minute_of_day < kRegularOpenMinute) return false;
    const int year = stamp.date_key / 10000;
    const int month = stamp.date_key / 100 % 100;
    const int day = stamp.date_key % 100;
    // The last minute is inclusive: on an early close 12:59 still counts and 13:00 does not.
    const int last = is_early_close(year, month, day) ? kEarlyCloseLastMinute : kRegularLastMinute;
    return stamp.minute_of_day <= last;
}

std::int64_t minute_start(std::int64_t t_ms) { return t_ms - t_ms % kMinuteMs; }

// Searches closed bars from the newest; they are sorted, so the search stops
// once it passes the minute.
Bar* find_minute(std::vector<Bar>& bars, std::int64_t minute_ms) {
    // The pointer returned leads into the vector and holds only until bars are added or removed.
    for (auto it = bars.rbegin(); it != bars.rend(); ++it) {
        if (it->t_ms == minute_ms) return &*it;
        if (it->t_ms < minute_ms) return nullptr;
    }
    return nullptr;
}

// Looks at the last bar only, so bars must arrive in time order. For a repeated minute the later
// bar replaces the earlier one whole; nothing is merged.
void append_or_replace(std::vector<Bar>& bars, const Bar& bar) {
    if (!bars.empty() && bars.back().t_ms == bar.t_ms) {
        bars.back() = bar;
    } else {
        bars.push_back(bar);
    }
}

BarSeries make_desk_day_series(std::vector<Bar> bars_5m) {
    BarSeries series;
    series.day = true;
    // The count is read before the move below empties bars_5m.
    series.label = "5m day (1m desk, " + std::to_string(bars_5m.size()) + " bars)";
    series.bars = std::move(bars_5m);
    set_group_zones(series, resample_bars_by_count(series.bars, 12));
    return series;
}

BarSeries make_desk_swing_series(const std::vector<Bar>& one_minute, std::vector<Bar> bars_15m, std::int64_t now_ms) {
    std::vector<Bar> hourly = hourly_from_intraday(one_minute);
    // The hour that now_ms falls in is still growing, so it is left out; a now_ms of 0 or less
    // keeps it.
    if (now_ms > 0 && !hourly.empty() && eastern_hour_key(hourly.back().t_ms) == eastern_hour_key(now_ms)) {
        hourly.pop_back();
    }
    // Made before the branches below, which may move bars_15m away.
    const std::vector<Bar> groups = resample_bars_by_count(bars_15m.empty() ? one_minute : bars_15m, 16);
    BarSeries series;
    // Hourly bars come first, then 15-minute bars. With fewer than 20 of either the series has no
    // bars, and the caller reports the swing as not ready.
    if (hourly.size() >= kMinSeriesBars) {
        series.label = "1H swing (1m desk, " + std::to_string(hourly.size()) + " bars)";
        series.bars = std::move(hourly);
        series.source_bars = std::move(bars_15m);
    } else if (bars_15m.size() >= kMinSeriesBars) {
        series.label = "15m swing (1m desk, " + std::to_string(bars_15m.size()) + " bars)";
        series.bars = std::move(bars_15m);
    }
    set_group_zones(series, groups);
    return series;
}

}  // namespace

void MinuteBarBuilder::reset_day() {
    prior_bars_.clear();
    today_bars_.clear();
    // The forming bar is discarded, not closed, and forming_ keeps its old value, which counts for
    // nothing while this is false. day_ is left to the caller, who sets it right after.
    has_forming_ = false;
    cum_volume_ = 0;
    last_price_ = 0;
    latest_ms_ = 0;
    seeded_ = false;
    seeded_day_ = 0;
}

double MinuteBarBuilder::print_volume(double price, double cum_volume, double size, int minute_of_day,
                                      bool* repeat) {
    *repeat = false;
    if (size > 0) return size;
    // A print without a size that changes neither the price nor the day's total tells nothing new;
    // the caller drops it.
    if (has_forming_ && price == last_price_ && cum_volume == cum_volume_) {
        *repeat = true;
        return 0;
    }
    // A total that has fallen becomes the new base and adds nothing itself: after 5,000, a total
    // of 4,800 counts 0 and a following 4,900 counts 100.
    if (cum_volume > 0 && cum_volume_ > 0 && cum_volume < cum_volume_) cum_volume_ = cum_volume;
    if (cum_volume > cum_volume_ && cum_volume_ > 0) return cum_volume - cum_volume_;
    // The first size-less print of the day carries the whole day's volume
    // only at the open; later it would dump the pre-market into one bar.
    if (!(cum_volume_ > 0) && cum_volume > 0) return minute_of_day == kRegularOpenMinute ? cum_volume : 0;
    return 0;
}

bool MinuteBarBuilder::update_closed_bar(std::int64_t minute_ms, double price, double volume) {
    Bar* bar = find_minute(today_bars_, minute_ms);
    if (bar == nullptr) bar = find_minute(prior_bars_, minute_ms);
    // No bar is made up for a minute that has none; the caller then drops the late print.
    if (bar == nullptr) return false;
    bar->high = std::max(bar->high, price);
    bar->low = std::min(bar->low, price);
    bar->close = price;
    bar->volume += volume;
    return true;
}

// has_forming_ stays true, so the caller must put a new bar into forming_ straight away.
void MinuteBarBuilder::close_forming() {
    if (forming_.t_ms > 0 && forming_.close > 0) {
        append_or_replace(today_bars_, forming_);
        if (today_bars_.size() > kMaxTodayBars) keep_newest(today_bars_, kMaxTodayBars);
    }
}

bool MinuteBarBuilder::on_print(std::int64_t t_ms, double price, double cum_volume, double size) {
    // Written as !(price > 0) so that NaN is refused too; price <= 0 would let it through.
    if (t_ms < 1 || !(price > 0)) return false;
    // A stamp far ahead would push day_ or latest_ms_ forward, and good prints after it would be
    // refused as old.
    if (t_ms > clock_->now_ms() + kMaxAheadMs) return false;
    const SessionStamp stamp = stamper_.stamp(t_ms);
    if (!in_regular_session(stamp)) return false;
    if (day_ != 0 && stamp.date_key != day_) {
        if (stamp.date_key < day_) return false;
        reset_day();
    }
    day_ = stamp.date_key;
    // Lateness is measured from the newest print, not from the clock: 60,000 ms behind it passes,
    // 60,001 does not.
    if (latest_ms_ > 0 && t_ms < latest_ms_ - kLatePrintLimitMs) return false;

    bool repeat = false;
    // Must come before last_price_ and cum_volume_ are updated below, as it compares this print
    // with the values before it.
    const double volume = print_volume(price, cum_volume, size, stamp.minute_of_day, &repeat);
    if (repeat) return false;

    const std::int64_t minute_ms = minute_start(t_ms);
    // A late print amends the stored bar of its minute and returns false, as no minute closes.
    if (has_forming_ && minute_ms < forming_.t_ms) {
        if (update_closed_bar(minute_ms, price, volume)) last_price_ = price;
        return false;
    }
    if (!(size > 0) && cum_volume > 0) cum_volume_ = cum_volume;
    last_price_ = price;
    last_print_ms_ = t_ms;
    // A slightly late print can get this far; the maximum keeps it from moving the lateness limit
    // back.
    latest_ms_ = std::max(latest_ms_, t_ms);

    if (!has_forming_) {
        forming_ = Bar{minute_ms, price, price, price, price, volume};
        has_forming_ = true;
        return false;
    }
    // Minutes without prints get no bar: with 10:01 forming, a print at 10:04 closes 10:01 and
    // starts 10:04.
    if (minute_ms > forming_.t_ms) {
        close_forming();
        forming_ = Bar{minute_ms, price, price, price, price, volume};
        return true;
    }
    forming_.high = std::max(forming_.high, price);
    forming_.low = std::min(forming_.low, price);
    forming_.close = price;
    forming_.volume += volume;
    return false;
}

void MinuteBarBuilder::seed(const std::vector<Bar>& bars, int day, std::int64_t now_ms) {
    if (day <= 0) return;
    // A late answer for a day already replaced, or a day the clock has not
    // reached, must not wipe the day being built.
    if ((day_ != 0 && day < day_) || day > eastern_yyyymmdd(now_ms)) return;
    // Takes effect even if no usable bar follows, so bars of the old day do not stay on under the
    // new one.
    if (day_ != 0 && day_ != day) {
        reset_day();
        day_ = day;
    }
    std::vector<Bar> session = regular_session_bars(bars);
    // find_minute and append_or_replace rely on this order. Being stable, the sort leaves equal
    // times as given, so the later of two duplicates wins.
    std::stable_sort(session.begin(), session.end(), [](const Bar& a, const Bar& b) { return a.t_ms < b.t_ms; });
    // A last bar that began less than a minute ago is still filling, so it is not stored as
    // closed.
    if (!session.empty() && session.back().t_ms > 0 && now_ms - session.back().t_ms < kMinuteMs) session.pop_back();
    if (session.empty()) return;

    prior_bars_.clear();
    today_bars_.clear();
    for (Bar bar : session) {
        if (bar.t_ms <= 0 || !(bar.close > 0)) continue;
        bar.t_ms = minute_start(bar.t_ms);
        const int date = stamper_.stamp(bar.t_ms).date_key;
        // Bars dated after day match neither branch and are left out.
        if (date < day) {
            append_or_replace(prior_bars_, bar);
        } else if (date == day) {
            append_or_replace(today_bars_, bar);
        }
    }
    keep_newest(prior_bars_, kMaxPriorBars);
    has_forming_ = false;
    // From 0, the next print without a size only sets the base, unless it falls in the opening
    // minute, so volume the history already holds is not added again.
    cum_volume_ = 0;
    last_price_ = 0;
    if (!today_bars_.empty()) {
        latest_ms_ = today_bars_.back().t_ms;
    } else if (!prior_bars_.empty()) {
        latest_ms_ = prior_bars_.back().t_ms;
    }
    day_ = day;
    seeded_day_ = day;
    seeded_ = true;
}

// The forming bar is not included. Prior days go first, which keeps the result in time order.
std::vector<Bar> MinuteBarBuilder::all_bars() const {
    std::vector<Bar> bars;
    bars.reserve(prior_bars_.size() + today_bars_.size());
    bars.insert(bars.end(), prior_bars_.begin(), prior_bars_.end());
    bars.insert(bars.end(), today_bars_.begin(), today_bars_.end());
    return bars;
}

DeskTriggerSeries build_desk_trigger_series(const std::vector<Bar>& one_minute, std::int64_t now_ms) {
    DeskTriggerSeries out;
    if (one_minute.size() < kMinSeriesBars) return out;

    std::vector<Bar> bars_5m = resample_session_minutes(one_minute, kFiveMinutesMs);
    // resample_session_minutes keeps a partial last bucket, so this comes before the bars are
    // counted.
    drop_forming_bar(bars_5m, kFiveMinutesMs, now_ms);
    if (bars_5m.size() >= kMinSeriesBars) {
        out.day = make_desk_day_series(std::move(bars_5m));
        out.day.source_bars = one_minute;
        out.day_ready = true;
    }
    std::vector<Bar> bars_15m = resample_session_minutes(one_minute, kFifteenMinutesMs);
    drop_forming_bar(bars_15m, kFifteenMinutesMs, now_ms);
    out.swing = make_desk_swing_series(one_minute, std::move(bars_15m), now_ms);
    out.swing_ready = out.swing.bars.size() >= kMinSeriesBars;
    return out;
}

std::vector<Bar> regular_session_bars(const std::vector<Bar>& bars) {
    std::vector<Bar> out;
    SessionStamper stamper;
    for (const Bar& bar : bars) {
        if (in_regular_session(stamper.stamp(bar.t_ms))) out.push_back(bar);
    }
    return out;
}

void keep_newest(std::vector<Bar>& bars, std::size_t n) {
    // The size check comes first because end() - n would lie before begin() in a shorter vector.
    if (bars.size() > n) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace kestrune
