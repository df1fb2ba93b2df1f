/*
 * Finds the opening range by walking back from the last bar through its Eastern date, widening
 * high and low over the bars inside the window.
 */
#include "signals/indicators/opening_range.h"

#include <algorithm>

#include "signals/indicators/eastern_session.h"

namespace kestrune {
namespace {

constexpr int kRangeEndMinute = 10 * 60;  // exclusive
constexpr int kMinRangeBars = 3;

}  // namespace

std::optional<OpeningRange> opening_range_of_last_day(const std::vector<Bar>& bars) {
    if (bars.empty()) return std::nullopt;
    SessionStamper stamper;
    const SessionStamp last = stamper.stamp(bars.back().t_ms);
    if (!last.dated()) return std::nullopt;

    OpeningRange range;
    int count = 0;
    // Bars are oldest first, so the day's bars sit at the end.
    for (auto it = bars.rbegin(); it != bars.rend(); ++it) {
        const SessionStamp t = stamper.stamp(it->t_ms);
        if (!t.dated()) continue;
        // An earlier date ends the walk; a later one, from a bar out of order, is only skipped.
        if (t.date_key < last.date_key) break;
        if (t.date_key != last.date_key) continue;
        if (t.minute_of_day < kRegularOpenMinute || t.minute_of_day >= kRangeEndMinute) continue;
        // The first bar counted replaces the initial zeros, which would otherwise remain as the
        // low.
        range.high = count == 0 ? it->high : std::max(range.high, it->high);
        range.low = count == 0 ? it->low : std::min(range.low, it->low);
        ++count;
    }
    if (count < kMinRangeBars || !(range.low < range.high)) return std::nullopt;
    return range;
}

}  // namespace kestrune
