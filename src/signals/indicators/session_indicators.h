#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "market/market_records.h"
#include "signals/indicators/eastern_session.h"

// Indicators that follow the US equity session in Eastern time. The regular
// session is 09:30 to 15:59 Eastern; a bar whose time is below 1 ms has no
// date and belongs to no session.
namespace kestrune {

// Typical-price VWAP of the regular session, restarted each Eastern date.
// Bars outside the session carry the day's value so far (0 before the first
// regular bar); bars without a date read 0.
std::vector<double> session_vwap(const std::vector<Bar>& bars);
// The same from the bars' session stamps (session_stamps).
std::vector<double> session_vwap(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps);
// The last element of session_vwap (not a number without bars), summed from
// the first bar of the last session only.
double session_vwap_last(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps);

// The bars of completed sessions: everything dated before the Eastern date
// of now_ms, plus undated bars. All bars when now_ms has no date.
std::vector<Bar> drop_current_session_bars(const std::vector<Bar>& bars, std::int64_t now_ms);

// Distance of the last close from its session VWAP in sample standard
// deviations of that distance over the last 20 bars; 0 under 20 bars or
// without spread.
double vwap_zscore(const std::vector<Bar>& bars);
double vwap_zscore(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps);

}  // namespace kestrune
