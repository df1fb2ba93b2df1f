#pragma once

#include <cstdint>
#include <vector>

#include "market/market_records.h"

// Resamplers turn a bar series (oldest first) into a coarser one. A resampled
// bar opens with its first member, takes the highest high and lowest low,
// closes with its last member and sums the volume. Each resampler stamps its
// bars in its own way; callers rely on those stamps.
namespace kestrune {

// Groups of `count` bars from the first; an incomplete last group is dropped.
// Stamped with the group's last member's time. Empty when `count` is below 1.
std::vector<Bar> resample_bars_by_count(const std::vector<Bar>& bars, int count);

// True when no trading day of the Eastern calendar week of `t_ms` follows the
// day of `t_ms`: it is a Friday or weekend day, or every weekday after it up
// to Friday is an exchange holiday. False for a time without a date.
bool week_complete(std::int64_t t_ms);

// Monday-to-Sunday Eastern weeks, stamped with the week's last daily bar's
// time. Bars without a date are skipped; an unfinished last week is dropped.
std::vector<Bar> weekly_from_daily(const std::vector<Bar>& daily);

// Buckets of `bucket_ms` on the epoch (so hours are UTC hours), stamped with
// the bucket start; the last bucket is kept even when partial. Bars without a
// time or with a close not above 0 are skipped. Empty when `bucket_ms` is
// below 1.
std::vector<Bar> resample_fixed_ms(const std::vector<Bar>& bars, std::int64_t bucket_ms);

// Buckets of N = `bucket_ms` / 60,000 minutes of the Eastern clock day,
// counted from midnight, stamped with the bucket's Eastern start; the last
// bucket is kept even when partial. Bars of different days never share a
// bucket. Lengths that are not 1 to 390 whole minutes fall back to
// resample_fixed_ms.
std::vector<Bar> resample_session_minutes(const std::vector<Bar>& bars, std::int64_t bucket_ms);

// Eastern clock-hour bars, stamped with the last millisecond of their latest
// member's minute (0 for an hour none of whose members has a time). Bars
// without a time join the hour before them. When no bar has a time, groups
// of 4 by count.
std::vector<Bar> hourly_from_intraday(const std::vector<Bar>& bars);

}  // namespace kestrune
