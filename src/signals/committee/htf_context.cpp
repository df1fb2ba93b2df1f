/*
 * Judges a swing entry against the 4-hour and daily picture and answers with a boost, a reduction
 * or neither, plus one note. Hourly bars are grouped by four; the groups give the band state and
 * the last swing, the daily bars give a trend check, and the ungrouped hourly bars can confirm a
 * boost. Too little data or invalid bands return a context with valid left false.
 */
#include "signals/committee/htf_context.h"

#include "signals/bars/bar_resampling.h"
#include "signals/indicators/bar_bands.h"

namespace kestrune {
namespace {

constexpr std::size_t kMinHourBars = 24;
constexpr std::size_t kMinGroups = 21;
constexpr std::size_t kSwingGroups = 40;
constexpr std::size_t kDailyAverageBars = 50;

struct Swing {
    bool golden_pocket = false;
    bool extended = false;
};

Swing four_hour_swing(const std::vector<Bar>& groups, double x, bool short_side) {
    const std::size_t from = groups.size() > kSwingGroups ? groups.size() - kSwingGroups : 0;
    std::size_t high_at = from;
    std::size_t low_at = from;
    // Both scans cover the last 40 groups at most, and the order of the two extremes decides the
    // swing's direction.
    for (std::size_t i = from; i < groups.size(); ++i) {
        if (groups[i].high >= groups[high_at].high) high_at = i;  // the later group wins a tie
        if (groups[i].low <= groups[low_at].low) low_at = i;
    }
    const double high = groups[high_at].high;
    const double low = groups[low_at].low;
    const double range = high - low;
    Swing swing;
    // Swings smaller than 2% of their high are ignored, leaving both flags false.
    if (!(range > 0) || !(range / high >= 0.02)) return swing;
    // If one group holds both extremes this is false, and the swing counts as a down swing.
    const bool up_swing = low_at < high_at;
    const double retracement = up_swing ? (high - x) / range : (x - low) / range;
    // The pocket needs a swing in the trade's direction, while the extension ignores the side. For
    // an up swing from 100 to 120 a long's pocket is 107.64 to 110, and the extension starts at
    // 125.44.
    swing.golden_pocket = up_swing == !short_side && retracement >= 0.5 && retracement <= 0.618;
    swing.extended = up_swing ? x >= low + 1.272 * range : x <= high - 1.272 * range;
    return swing;
}

bool daily_agrees(const std::vector<Bar>& daily, bool short_side) {
    // Short history counts as agreement, so it does not shrink the size by itself.
    if (daily.size() < kDailyAverageBars) return true;
    double sum = 0;
    for (std::size_t i = daily.size() - kDailyAverageBars; i < daily.size(); ++i) sum += daily[i].close;
    const double average = sum / kDailyAverageBars;
    // A close exactly on the average agrees with neither side.
    return short_side ? daily.back().close < average : daily.back().close > average;
}

bool hour_confirms(const std::vector<Bar>& bars, double x, bool short_side) {
    const BarBands now = bar_bands(bars, bars.size());
    const BarBands before = bar_bands(bars, bars.size() - 1);
    if (!now.valid || !before.valid || !(now.bandwidth > before.bandwidth)) return false;
    return short_side ? x <= now.bb_lower : x >= now.bb_upper;
}

const char* note_for(const HtfContext& c, bool against, bool agrees) {
    // The first match wins. A boost excludes the three warnings above it, so its note is reached
    // whenever boost is set.
    if (against) return "4H bands are walking against this swing — smaller size, the committee still decides";
    if (!agrees) return "Daily trend is the other way — smaller size, the committee still decides";
    if (c.extended && !c.golden_pocket) {
        return "Price is already at the swing extension — smaller size, the committee still decides";
    }
    if (c.boost && c.coiled) {
        return "4H golden pocket inside a Bollinger/Keltner coil — size help only, the book still decides";
    }
    if (c.boost) return "4H golden pocket and the hour is expanding — size help only, the book still decides";
    if (c.opening_with) return "4H bands are still opening — hold the swing runner";
    return "";
}

}  // namespace

HtfContext htf_context_size_rule(const std::vector<Bar>& bars, const std::vector<Bar>& daily_bars,
                                 double price, bool short_side) {
    HtfContext c;
    if (!(price > 0) || bars.size() < kMinHourBars) return c;
    const std::vector<Bar> groups = resample_bars_by_count(bars, 4);
    if (groups.size() < kMinGroups) return c;
    const BarBands now = bar_bands(groups, groups.size());
    const BarBands before = bar_bands(groups, groups.size() - 1);
    if (!now.valid || !before.valid) return c;

    c.valid = true;
    c.value = now.middle;
    c.width_change = now.bandwidth - before.bandwidth;
    c.coiled = now.squeezed;
    const Swing swing = four_hour_swing(groups, price, short_side);
    c.golden_pocket = swing.golden_pocket;
    c.extended = swing.extended;

    const bool widening = c.width_change > 0;
    // The second price test matters when the bands have collapsed onto the price: neither
    // direction then counts as opening.
    const bool opening_up = widening && price >= now.bb_upper && price > now.bb_lower;
    const bool opening_down = widening && price <= now.bb_lower && price < now.bb_upper;
    c.opening_up = opening_up;
    c.opening_with = short_side ? opening_down : opening_up;
    const bool against = short_side ? opening_up : opening_down;
    const bool agrees = daily_agrees(daily_bars, short_side);

    c.boost = c.golden_pocket && agrees && !against && (c.coiled || hour_confirms(bars, price, short_side));
    // Excluding boost keeps the two size changes from applying together.
    c.reduce = !c.boost && (against || !agrees || (c.extended && !c.golden_pocket));
    c.note = note_for(c, against, agrees);
    return c;
}

}  // namespace kestrune
