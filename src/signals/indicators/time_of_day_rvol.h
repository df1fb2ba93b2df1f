#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/time/clock.h"
#include "market/market_records.h"
#include "signals/indicators/eastern_session.h"

namespace kestrune {

// Volume at each regular-session minute against the mean volume at the same
// Eastern clock minute over up to ten earlier sessions; bars without such
// history keep their plain relative_volume. A last bar that started inside
// the current minute (per now_ms) is scaled up to a full minute's pace.
std::vector<double> time_of_day_rvol(const std::vector<Bar>& bars, std::int64_t now_ms);
std::vector<double> time_of_day_rvol(const std::vector<Bar>& bars, const Clock& clock);

// The last bar's time-of-day relative volume with the clock left out: what
// the series gives it before the pace of a forming minute is known, so that
// a value kept from an earlier read is paced again at a later time.
struct LastBarRvol {
    double plain = 0;             // the last bar's relative_volume
    bool against_history = false; // a session minute with a history mean above 0
    double minute_before = 0;     // the minute's volume today before the last bar
    double history_mean = 0;
    Bar last;

    // The last element of time_of_day_rvol(bars, now_ms); 0 without bars.
    double at(std::int64_t now_ms) const;
};

// `stamps` holds the session stamp of each bar, as session_stamps gives it.
LastBarRvol last_bar_rvol(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps);

}  // namespace kestrune
