/*
 * Folds bars, taken oldest first, into coarser ones. The resamplers differ in how they decide that
 * a bar belongs to the current bucket, and share merge_into for the folding. Those that group by
 * time compare a bar with the newest bucket only, so a bar out of order opens another bucket
 * instead of reaching back to its own. Two of them hand over to a simpler one when their own
 * grouping cannot be used.
 */
#include "signals/bars/bar_resampling.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/time/civil_time.h"
#include "foundation/time/eastern_time.h"
#include "foundation/time/exchange_calendar.h"
#include "signals/indicators/price_extremes.h"

namespace kestrune {

namespace {

constexpr std::int64_t minute_ms = 60'000;
constexpr std::int64_t longest_session_bucket_minutes = 390;
constexpr int hourly_fallback_count = 4;
constexpr int sunday = 0;
constexpr int friday = 5;
constexpr int saturday = 6;

// The open and the time stay those of the first member; a resampler that stamps otherwise sets
// t_ms itself.
void merge_into(Bar& bucket, const Bar& bar) {
    bucket.high = higher_of(bucket.high, bar.high);
    bucket.low = lower_of(bucket.low, bar.low);
    bucket.close = bar.close;
    bucket.volume += bar.volume;
}

// Eastern date of a bar; nothing for a time below 1 ms or beyond the calendar.
std::optional<EasternTime> eastern_date_of(std::int64_t t_ms) {
    if (t_ms < 1) return std::nullopt;
    const EasternTime parts = eastern_parts(t_ms);
    if (parts.year < 1) return std::nullopt;
    return parts;
}

std::int64_t day_number(const EasternTime& date) { return days_from_civil(date.year, date.month, date.day); }

// Day number of the Monday that starts the date's week.
std::int64_t monday_of(const EasternTime& date) {
    // Weekdays count from Sunday as 0, so this takes off the days since Monday: 0 for a Monday, 2
    // for a Wednesday, 6 for a Sunday.
    return day_number(date) - (weekday_of(date.year, date.month, date.day) + 6) % 7;
}

bool usable_for_buckets(const Bar& bar) { return bar.t_ms >= 1 && bar.close > 0; }

// Identifies one session bucket: an Eastern date and the bucket's first minute.
struct SessionBucketKey {
    int yyyymmdd = 0;
    std::int64_t minute = 0;
    bool operator==(const SessionBucketKey&) const = default;
};

}  // namespace

std::vector<Bar> resample_bars_by_count(const std::vector<Bar>& bars, int count) {
    std::vector<Bar> out;
    if (count < 1) return out;
    const std::size_t group = static_cast<std::size_t>(count);
    out.reserve(bars.size() / group);
    // With 10 bars and groups of 4 the groups start at 0 and 4; 8 + 4 is past 10, so the last two
    // bars are left out.
    for (std::size_t first = 0; first + group <= bars.size(); first += group) {
        Bar bucket = bars[first];
        for (std::size_t i = first + 1; i < first + group; ++i) merge_into(bucket, bars[i]);
        bucket.t_ms = bars[first + group - 1].t_ms;
        out.push_back(bucket);
    }
    return out;
}

bool week_complete(std::int64_t t_ms) {
    const auto date = eastern_date_of(t_ms);
    if (!date) return false;
    const int weekday = weekday_of(date->year, date->month, date->day);
    if (weekday >= friday || weekday == sunday) return true;

    const std::int64_t today = day_number(*date);
    // From a Thursday before a holiday Friday the first step answers true; from a Wednesday before
    // an ordinary Thursday it answers false.
    for (std::int64_t step = 1; step <= 6; ++step) {
        // Stepping by day number carries the walk over the ends of months and years.
        const CivilTime next = civil_from_seconds((today + step) * 86'400);
        const int year = static_cast<int>(next.year);
        const int next_weekday = weekday_of(year, next.month, next.day);
        if (next_weekday == saturday || next_weekday == sunday) return true;
        if (!is_exchange_holiday(year, next.month, next.day)) return false;
        if (next_weekday == friday) return true;
    }
    return true;
}

std::vector<Bar> weekly_from_daily(const std::vector<Bar>& daily) {
    std::vector<Bar> weeks;
    std::int64_t current_week = 0;
    for (const Bar& bar : daily) {
        const auto date = eastern_date_of(bar.t_ms);
        if (!date) continue;
        const std::int64_t week = monday_of(*date);
        if (!weeks.empty() && week == current_week) {
            merge_into(weeks.back(), bar);
            // merge_into keeps the first member's time, so the stamp is moved on here.
            // week_complete later reads it to tell how far the week has come.
            weeks.back().t_ms = bar.t_ms;
        } else {
            weeks.push_back(bar);
            current_week = week;
        }
    }
    // Only the last week can be unfinished, as an earlier one is followed by bars of a later week.
    if (!weeks.empty() && !week_complete(weeks.back().t_ms)) weeks.pop_back();
    return weeks;
}

std::vector<Bar> resample_fixed_ms(const std::vector<Bar>& bars, std::int64_t bucket_ms) {
    std::vector<Bar> out;
    if (bucket_ms < 1) return out;
    for (const Bar& bar : bars) {
        if (!usable_for_buckets(bar)) continue;
        // Rounds down to the bucket's start: with buckets of 300,000 ms a time of 1,000,000
        // becomes 900,000.
        const std::int64_t start = bar.t_ms - bar.t_ms % bucket_ms;
        if (!out.empty() && out.back().t_ms == start) {
            merge_into(out.back(), bar);
        } else {
            out.push_back(bar);
            out.back().t_ms = start;
        }
    }
    return out;
}

std::vector<Bar> resample_session_minutes(const std::vector<Bar>& bars, std::int64_t bucket_ms) {
    const std::int64_t minutes = bucket_ms / minute_ms;
    // A bucket_ms below 1 goes this way too and comes back as an empty result.
    if (bucket_ms % minute_ms != 0 || minutes < 1 || minutes > longest_session_bucket_minutes || bars.empty()) {
        return resample_fixed_ms(bars, bucket_ms);
    }

    std::vector<Bar> out;
    SessionBucketKey current;
    for (const Bar& bar : bars) {
        if (!usable_for_buckets(bar)) continue;
        const auto time = eastern_date_of(bar.t_ms);
        if (!time) continue;
        const std::int64_t minute_of_day = time->hour * 60 + time->minute;
        // In 15-minute buckets 9:37 is minute 577 and belongs to 570, which is 9:30. In 60-minute
        // buckets it belongs to 540, so the first bucket of the session is stamped 9:00.
        const SessionBucketKey key{time->year * 10000 + time->month * 100 + time->day,
                                   minute_of_day - minute_of_day % minutes};
        if (!out.empty() && key == current) {
            merge_into(out.back(), bar);
            continue;
        }
        out.push_back(bar);
        // Converted from the Eastern clock for each date, so the stamp follows daylight saving
        // time; the factor turns seconds into milliseconds.
        out.back().t_ms = eastern_to_utc(time->year, time->month, time->day, static_cast<int>(key.minute / 60),
                                         static_cast<int>(key.minute % 60)) *
                          1000;
        current = key;
    }
    return out;
}

std::vector<Bar> hourly_from_intraday(const std::vector<Bar>& bars) {
    std::vector<Bar> out;
    if (bars.empty()) return out;
    const bool any_time = std::any_of(bars.begin(), bars.end(), [](const Bar& bar) { return bar.t_ms > 0; });
    if (!any_time) return resample_bars_by_count(bars, hourly_fallback_count);

    // 0 for a bar without a usable time (none, or beyond the calendar).
    const auto hour_key = [](const Bar& bar) { return bar.t_ms < 1 ? 0 : eastern_hour_key(bar.t_ms); };
    // The last millisecond of the latest member's minute; 0 when no member had a time.
    const auto emit = [&out](Bar bucket, std::int64_t latest_ms) {
        // A latest member at 10:59:00.000 gives 10:59:59.999, which is still within the bucket's
        // own hour.
        bucket.t_ms = latest_ms > 0 ? latest_ms + (minute_ms - 1) : 0;
        out.push_back(bucket);
    };

    Bar bucket = bars.front();
    // Key 0 when the first bar has no time: leading bars without one then gather in a bucket of
    // their own, stamped 0, which the first timed bar closes.
    std::int64_t bucket_key = hour_key(bucket);
    std::int64_t latest_ms = bucket_key != 0 ? bucket.t_ms : 0;
    for (std::size_t i = 1; i < bars.size(); ++i) {
        const Bar& bar = bars[i];
        const std::int64_t key = hour_key(bar);
        if (key == 0 || key == bucket_key) {
            merge_into(bucket, bar);
            // A member without a time adds to prices and volume but leaves the stamp alone.
            if (key != 0) latest_ms = bar.t_ms;
            continue;
        }
        emit(bucket, latest_ms);
        bucket = bar;
        bucket_key = key;
        latest_ms = bar.t_ms;
    }
    // The loop emits a bucket only when the next one opens, so the last is emitted here, complete
    // or not.
    emit(bucket, latest_ms);
    return out;
}

}  // namespace kestrune
