/*
 * Estimates buying and selling pressure from hourly bars and turns it into a direction and a size
 * hint for a swing entry. footprint_pattern runs three detectors on one bar against the 20 before
 * it and merges their directions; volume_profile supplies the value area for the third.
 * hourly_flow_size_rule walks back from the last bar through the run of equal direction and grades
 * its strength. The detectors index 20 bars back unchecked, so footprint_pattern tests k before it
 * calls them.
 */
#include "signals/committee/footprint.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/text/number_text.h"

namespace kestrune {
namespace {

constexpr std::size_t kLookback = 20;
constexpr int kBins = 32;

// Estimated buy minus sell volume from where the bar closed in its range.
double bar_delta(const Bar& b) {
    // A close at the high counts the whole volume as buying, a close at the low as selling, and
    // mid-range gives 0. With low 10, high 20, close 17.5 and volume 100 the result is 1.5 * 100 -
    // 100 = 50.
    const double range = b.high - b.low;
    if (!(range > 1e-9) || !(b.volume > 0)) return 0;
    return 2 * (b.close - b.low) / range * b.volume - b.volume;
}

int bin_of(double price, double low, double width) {
    // The highest price divides out to bin 32, one past the end, so it is clamped to 31; NaN lands
    // in bin 0.
    const double bin = std::floor((price - low) / width);
    if (!(bin >= 0)) return 0;
    return bin > kBins - 1 ? kBins - 1 : static_cast<int>(bin);
}

int divergence(const std::vector<Bar>& bars, std::size_t k, double d) {
    std::size_t high_at = k - kLookback;
    std::size_t low_at = k - kLookback;
    for (std::size_t i = k - kLookback; i < k; ++i) {
        if (bars[i].high >= bars[high_at].high) high_at = i;  // the later bar wins a tie
        if (bars[i].low <= bars[low_at].low) low_at = i;
    }
    int direction = 0;
    // A new high on net selling, with a lower delta than the old high had, points down; the mirror
    // case points up. The two need opposite signs of d, so an outside bar cannot set both.
    if (bars[k].high > bars[high_at].high && d < 0 && d < bar_delta(bars[high_at])) direction = -1;
    if (bars[k].low < bars[low_at].low && d > 0 && d > bar_delta(bars[low_at])) direction = 1;
    return direction;
}

int absorption(const std::vector<Bar>& bars, std::size_t k, double d) {
    double mean_intensity = 0;
    for (std::size_t i = k - kLookback; i < k; ++i) {
        const double range = bars[i].high - bars[i].low;
        if (range > 0) mean_intensity += std::abs(bar_delta(bars[i])) / range;
    }
    // Flat bars add no intensity but still count in the divisor.
    mean_intensity /= kLookback;
    const double range = bars[k].high - bars[k].low;
    if (!(mean_intensity > 0) || !(range > 0)) return 0;
    if (!(std::abs(d) / range > 2.5 * mean_intensity)) return 0;
    // Heavy volume that moved price little is read against the aggressor. With a mean of 10, d =
    // -300 over a range of 10 gives 30 > 25 and so +1.
    return d < 0 ? 1 : d > 0 ? -1 : 0;
}

int value_area_failure(const std::vector<Bar>& bars, std::size_t k, double d) {
    // The profile ends before bar k, so the bar is not measured against its own volume.
    const VolumeProfile profile = volume_profile(bars, k - kLookback, k);
    double mean_delta = 0;
    for (std::size_t i = k - kLookback; i < k; ++i) mean_delta += std::abs(bar_delta(bars[i]));
    mean_delta /= kLookback;
    if (!profile.valid || !(mean_delta > 0) || !(std::abs(d) < 0.5 * mean_delta)) return 0;
    const double previous_close = bars[k - 1].close;
    const double close = bars[k].close;
    const bool closes_inside = close >= profile.value_area_low && close <= profile.value_area_high;
    int direction = 0;
    // A close back inside the area after one above it, on less than half the usual delta, is read
    // as a failed breakout.
    if (profile.value_area_high < previous_close && closes_inside) direction = -1;
    if (profile.value_area_low > previous_close && closes_inside) direction = 1;
    return direction;
}

// A later signal that agrees changes nothing; one that disagrees cancels all.
bool combine(FootprintPattern& pattern, int direction, const char* label) {
    if (direction == 0 || direction == pattern.direction) return true;
    if (pattern.direction == 0) {
        pattern = {direction, label};
        return true;
    }
    pattern = {};
    return false;
}

}  // namespace

VolumeProfile volume_profile(const std::vector<Bar>& bars, std::size_t start, std::size_t end) {
    VolumeProfile profile;
    end = std::min(end, bars.size());
    if (start >= end || end - start < 5) return profile;
    double high = bars[start].high;
    double low = bars[start].low;
    double total = 0;
    for (std::size_t i = start; i < end; ++i) {
        high = std::max(high, bars[i].high);
        low = std::min(low, bars[i].low);
        if (bars[i].volume > 0) total += bars[i].volume;
    }
    if (!(high > low) || !(total > 0) || !std::isfinite(total)) return profile;

    const double width = (high - low) / kBins;
    std::array<double, kBins> bins{};
    for (std::size_t i = start; i < end; ++i) {
        if (!(bars[i].volume > 0)) continue;
        const int from = bin_of(bars[i].low, low, width);
        // The max keeps the bin count at 1 or more, so the division below cannot hit zero.
        const int to = std::max(from, bin_of(bars[i].high, low, width));
        const double share = bars[i].volume / (to - from + 1);
        for (int b = from; b <= to; ++b) bins[b] += share;
    }
    int poc = 0;
    for (int b = 1; b < kBins; ++b) {
        // The strict comparison gives a tie to the lower bin.
        if (bins[b] > bins[poc]) poc = b;
    }
    int top = poc;
    int bottom = poc;
    double held = bins[poc];
    // The area grows one bin at a time towards the fuller neighbour, upwards on a tie. The -1
    // stands for a side already at the edge and loses to a real bin, which is never negative.
    while (held < 0.7 * total && (top < kBins - 1 || bottom > 0)) {
        const double up = top < kBins - 1 ? bins[top + 1] : -1;
        const double down = bottom > 0 ? bins[bottom - 1] : -1;
        if (up >= down) {
            held += bins[++top];
        } else {
            held += bins[--bottom];
        }
    }
    profile.valid = true;
    // The control point is a bin centre, while the area limits are outer bin edges. With low 100,
    // width 1, poc 10, bottom 8 and top 13 they are 110.5, 108 and 114.
    profile.point_of_control = low + (poc + 0.5) * width;
    profile.value_area_high = low + (top + 1) * width;
    profile.value_area_low = low + bottom * width;
    return profile;
}

FootprintPattern footprint_pattern(const std::vector<Bar>& bars, std::size_t k) {
    if (k < kLookback || k >= bars.size()) return {};
    const double d = bar_delta(bars[k]);
    FootprintPattern pattern;
    combine(pattern, divergence(bars, k, d), "delta divergence");
    if (!combine(pattern, absorption(bars, k, d), "absorption")) return {};
    if (!combine(pattern, value_area_failure(bars, k, d), "value-area failure")) return {};
    return pattern;
}

MicroCheck hourly_flow_size_rule(const std::vector<Bar>& bars, bool short_side) {
    if (bars.size() < kLookback + 1) return {};
    const std::size_t last = bars.size() - 1;
    const FootprintPattern pattern = footprint_pattern(bars, last);
    if (pattern.direction == 0) return {};

    // Only the direction has to match, so a run may mix patterns. It cannot start before bar 20,
    // where no pattern exists.
    std::size_t first = last;
    while (first > kLookback && footprint_pattern(bars, first - 1).direction == pattern.direction) --first;
    const std::size_t run = last - first + 1;

    const bool bullish = pattern.direction > 0;
    double extreme = bullish ? bars[first].high : bars[first].low;
    int since_extreme = 0;
    for (std::size_t i = first + 1; i <= last; ++i) {
        const bool new_extreme = bullish ? bars[i].high > extreme : bars[i].low < extreme;
        if (new_extreme) {
            extreme = bullish ? bars[i].high : bars[i].low;
            since_extreme = 0;
        } else {
            ++since_extreme;
        }
    }
    // Strength fades with the bars since the run's last new extreme, and a one-bar run gets 0.3 of
    // it. One bar shows 9%; a five-bar run whose extreme was its first bar gives exp(-0.8) =
    // 0.449, shown as 13%.
    const double strength = std::clamp(std::exp(-since_extreme / 5.0) * (run > 1 ? 1.0 : 0.3), 0.0, 1.0);
    const char* side = short_side ? "short" : "long";

    MicroCheck check;
    if (pattern.direction == (short_side ? -1 : 1)) {
        check.score = 0.3 * strength;
        const char* stage = run == 1 ? " (first bar)" : since_extreme >= 4 ? " (fading)" : " (confirmed)";
        check.text = "1H " + pattern.label + " is " + format_fixed(check.score * 100, 0) + "% of this swing " +
                     side + stage;
    } else {
        // The score stays 0 here, so the caller has to look at the flag.
        check.veto = true;
        check.text = std::string("1H order flow opposes this ") + side + " — half size";
    }
    return check;
}

}  // namespace kestrune
