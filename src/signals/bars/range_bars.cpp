/*
 * Builds range bars from a smoothed trade price and reads swings and bands from the closed ones.
 * Each accepted print is sized, smoothed and added to the forming bar, and the pullback and band
 * tags are updated last. Closing a bar is the one moment when the bands, swing and mean dollar
 * volume are recomputed. fibonacci_scalp reads the builder from outside, yet the builder also
 * calls it on each accepted print to feed its own tags, so prices and bars must be current by
 * then.
 */
#include "signals/bars/range_bars.h"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr std::size_t kSwingBars = 10;
constexpr std::size_t kMinBarsForSwing = 4;
// One bar more than the band length, so the bands one bar back also have a full window.
constexpr std::size_t kMinBandStateBars = kBandBars + 1;
constexpr double kBurstMinDollars = 25'000;

// At a price of 100 with a 0.10 spread, twice the spread (0.20) beats 0.12 and is the threshold; a
// 0.40 spread would give 0.80 and is capped at 0.50. A missing or crossed book counts as no
// spread.
double close_threshold(double price, double bid, double ask) {
    const double spread = bid > 0 && ask > bid ? ask - bid : 0;
    return std::min(std::max({0.0012 * price, 2 * spread, 0.0004 * price}), 0.005 * price);
}

// 0 is the lower band and 1 the upper; prices outside go beyond that range. A band without width
// reads as the middle.
double band_position(double price, const BarBands& b) {
    const double width = b.bb_upper - b.bb_lower;
    if (!(width > 0) || !(price > 0)) return 0.5;
    return (price - b.bb_lower) / width;
}

}  // namespace

// Assigning a fresh builder clears every field, tags and cached bands included, and keeps only the
// clock. on_print stores the new day afterwards.
void RangeBarBuilder::reset_day() { *this = RangeBarBuilder{*clock_}; }

bool RangeBarBuilder::is_repeat(double price, double cum_volume) const {
    return has_forming_ && price == last_price_ && cum_volume == cum_volume_;
}

// A given size is used as is and leaves the cumulative base alone. Otherwise the first reading
// only sets the base, 5000 followed by 5300 gives 300, and a lower reading becomes the new base
// with volume 0.
double RangeBarBuilder::print_volume(double cum_volume, double size) {
    if (size > 0) return size;
    if (cum_volume > 0 && cum_volume_ > 0 && cum_volume < cum_volume_) cum_volume_ = cum_volume;
    const double volume = cum_volume > cum_volume_ && cum_volume_ > 0 ? cum_volume - cum_volume_ : 0;
    if (cum_volume > 0) cum_volume_ = std::max(cum_volume_, cum_volume);
    return volume;
}

void RangeBarBuilder::on_print(std::int64_t t_ms, double price, double bid, double ask, double cum_volume,
                               double size) {
    if (t_ms < 0 || !(price > 0)) return;
    if (t_ms > clock_->now_ms() + kMaxAheadMs) return;
    const int day = stamper_.stamp(t_ms).date_key;
    if (day_ != 0 && day != day_) {
        // A late print from an earlier day must not wipe the current bars.
        if (day < day_) return;
        reset_day();
    }
    day_ = day;

    // Only prints without a size are checked, since two real trades can share a price.
    if (!(size > 0) && is_repeat(price, cum_volume)) return;
    const double volume = print_volume(cum_volume, size);

    last_price_ = price;
    // After a smoothed 100, a print at 101 moves it to 100.3, so a single stray print shifts the
    // bars by less than a third of its jump.
    smoothed_price_ = smoothed_started_ ? 0.7 * smoothed_price_ + 0.3 * price : price;
    smoothed_started_ = true;
    last_print_dollar_volume_ = smoothed_price_ * volume;

    // Comes before the tags, so they see the bar this print may have closed.
    add_to_forming(t_ms, volume, close_threshold(price, bid, ask));
    update_fib_tags(t_ms, price);
    update_band_tags(t_ms);
}

void RangeBarBuilder::add_to_forming(std::int64_t t_ms, double volume, double threshold) {
    const double s = smoothed_price_;
    if (!has_forming_) {
        forming_ = {Bar{t_ms, s, s, s, s, volume}, s * volume, 1};
        has_forming_ = true;
        return;
    }
    Bar& bar = forming_.bar;
    bar.high = std::max(bar.high, s);
    bar.low = std::min(bar.low, s);
    bar.close = s;
    bar.volume += volume;
    forming_.dollar_volume += s * volume;
    ++forming_.ticks;

    const double range = bar.high - bar.low;
    // The small tolerance lets a range that equals the threshold apart from rounding close the
    // bar.
    const bool wide = range + 1e-9 >= threshold;
    // With a threshold of 0.20 the range must stay under 0.07 while the dollars reach both 25,000
    // and three times the mean of the kept bars.
    const bool burst = forming_.ticks >= 2 && range < 0.35 * threshold &&
                       forming_.dollar_volume >= std::max(3 * mean_dollar_volume_, kBurstMinDollars);
    if (!wide && !burst) return;
    close_forming();
    // The next bar opens at the closing price with no volume or ticks, because the closing print
    // is already counted in the bar just closed.
    forming_ = {Bar{t_ms, s, s, s, s, 0}, 0, 0};
}

// Both vectors are pushed and trimmed together, as index i must mean the same bar in each.
void RangeBarBuilder::close_forming() {
    bars_.push_back(forming_.bar);
    bar_dollar_volumes_.push_back(forming_.dollar_volume);
    if (bars_.size() > kMaxBars) {
        bars_.erase(bars_.begin());
        bar_dollar_volumes_.erase(bar_dollar_volumes_.begin());
    }
    refresh_closed_bar_readings();
}

// Everything read from closed bars changes only when one closes.
void RangeBarBuilder::refresh_closed_bar_readings() {
    const std::size_t n = bars_.size();
    double total = 0;
    for (double v : bar_dollar_volumes_) total += v;
    mean_dollar_volume_ = n > 0 ? total / static_cast<double>(n) : 0;
    bands_now_ = bar_bands(bars_, n);
    // The count is unsigned, so n - 1 would wrap around without this guard.
    bands_before_ = n >= 1 ? bar_bands(bars_, n - 1) : BarBands{};

    swing_ = {};
    if (n < kMinBarsForSwing) return;
    const std::size_t from = n > kSwingBars ? n - kSwingBars : 0;
    std::size_t high_at = from;
    std::size_t low_at = from;
    double positive_sum = 0;
    int positive_count = 0;
    for (std::size_t i = from; i < n; ++i) {
        if (bars_[i].high >= bars_[high_at].high) high_at = i;  // the later bar wins a tie
        if (bars_[i].low <= bars_[low_at].low) low_at = i;
        if (bar_dollar_volumes_[i] > 0) {
            positive_sum += bar_dollar_volumes_[i];
            ++positive_count;
        }
    }
    swing_.valid = true;
    swing_.high = bars_[high_at].high;
    swing_.low = bars_[low_at].low;
    // When one bar holds both the high and the low, both flags are false and fibonacci_scalp
    // returns nothing for either side.
    swing_.low_before_high = low_at < high_at;
    swing_.high_before_low = high_at < low_at;
    swing_.participation = positive_count > 0 ? 0.2 * positive_sum / positive_count : 0;
}

void RangeBarBuilder::update_fib_tags(std::int64_t t_ms, double price) {
    fib_long_tag_.update(t_ms, is_bid(fibonacci_scalp(*this, price, false)));
    fib_short_tag_.update(t_ms, is_bid(fibonacci_scalp(*this, price, true)));
}

void RangeBarBuilder::update_band_tags(std::int64_t t_ms) {
    const double s = smoothed_price();
    if (bars_.size() < kMinBandStateBars || !(s > 0)) {
        band_opening_above_ = false;
        band_opening_below_ = false;
        band_up_tag_ = {};
        band_down_tag_ = {};
        return;
    }
    const bool squeezed_now = bands_now_.valid && bands_now_.squeezed;
    const bool squeezed_before = bands_before_.valid && bands_before_.squeezed;
    // The flag latches: it is set when the price is above the upper band just after a squeeze
    // ends, then holds on later bars until the price is back at or under that band or a new
    // squeeze begins. The lower side mirrors this.
    if (squeezed_now || bands_now_.bb_upper >= s) {
        band_opening_above_ = false;
    } else if (squeezed_before) {
        band_opening_above_ = true;
    }
    if (squeezed_now || bands_now_.bb_lower <= s) {
        band_opening_below_ = false;
    } else if (squeezed_before) {
        band_opening_below_ = true;
    }
    band_up_tag_.update(t_ms, band_opening_above_);
    band_down_tag_.update(t_ms, band_opening_below_);
}

double RangeBarBuilder::fib_pull_strength(bool short_side) const {
    return (short_side ? fib_short_tag_ : fib_long_tag_).pull_strength();
}

double RangeBarBuilder::band_pull_strength(bool short_side) const {
    return (short_side ? band_down_tag_ : band_up_tag_).pull_strength();
}

BarBands RangeBarBuilder::bands(std::size_t n) const {
    if (n == bars_.size()) return bands_now_;
    // Written as n + 1 so that an empty series does not wrap around. Any older count is computed
    // afresh.
    if (n + 1 == bars_.size()) return bands_before_;
    return bar_bands(bars_, n);
}

BarBands range_bands(const RangeBarBuilder& builder, std::size_t n) { return builder.bands(n); }

MicroBandState RangeBarBuilder::band_state(double price) const {
    MicroBandState state;
    const std::size_t n = bars_.size();
    if (!(price > 0) || n < kMinBandStateBars || !bands_now_.valid || !bands_before_.valid) return state;
    const BarBands& now = bands_now_;
    const BarBands& before = bands_before_;

    state.valid = true;
    state.squeezed = now.squeezed;
    state.bandwidth = now.bandwidth;
    state.width_change = now.bandwidth - before.bandwidth;
    const double keltner_width = now.kc_upper - now.kc_lower;
    state.width_ratio = keltner_width > 0 ? (now.bb_upper - now.bb_lower) / keltner_width : 0;
    state.position = band_position(price, now);
    // The earlier position pairs the close before the newest with the bands that ended on it, so
    // both readings use bands of their own time.
    state.position_change = state.position - band_position(bars_[n - 2].close, before);
    state.upper = now.kc_upper;
    state.lower = now.kc_lower;

    const bool above = price >= now.bb_upper || price >= now.kc_upper;
    const bool below = price <= now.bb_lower || price <= now.kc_lower;
    state.text = "Micro bands quiet";
    // A price that meets both tests has no clear side and stays quiet.
    if (state.width_change > 0 && above != below) {
        state.opening = true;
        state.opening_above = above;
        state.opening_below = below;
        state.text = above ? "Hold — 20-bar bands still opening above" : "Hold — 20-bar bands still opening below";
    }
    return state;
}

PlaybookSignal fibonacci_scalp(const RangeBarBuilder& builder, double price, bool short_side) {
    const RangeBarBuilder::SwingWindow& swing = builder.swing();
    if (!swing.valid || !(price > 0)) return {};
    double x = price;
    // The live price is swapped for the smoothed one, which the bars are built from; any other
    // price is judged as given.
    if (builder.last_price() > 0 && std::abs(x - builder.last_price()) <= 1e-6) x = builder.smoothed_price();

    const double high = swing.high;
    const double low = swing.low;
    const double range = high - low;
    if (!(range > 0) || !(range >= 0.0015 * high)) return {};
    // A long needs the low first and then the high, a rise now pulling back; a short needs the
    // reverse.
    if (short_side ? !swing.high_before_low : !swing.low_before_high) return {};
    if (swing.participation > builder.last_print_dollar_volume()) return {};

    struct Level {
        const char* label;
        double depth;
    };
    // Deepest first, so where the tolerances of two levels overlap the deeper one names the
    // signal.
    constexpr Level kLevels[] = {{"61.8%", 0.618}, {"50%", 0.5}, {"38.2%", 0.382}};
    for (const Level& level : kLevels) {
        const double at = short_side ? low + level.depth * range : high - level.depth * range;
        if (!(at > 0) || !(std::abs(x - at) / at <= 0.002)) continue;
        const double risk = short_side ? high - x : x - low;
        const double reward = short_side ? x - low : high - x;
        // Risk and reward depend on the price, not the level, so the price must lie in the half of
        // the swing nearer the stop. In a long swing from 100 to 101, 100.40 risks 0.40 for 0.60
        // and passes, while 100.60 fails at every level.
        if (!(risk > 0 && risk <= reward)) continue;
        PlaybookSignal s;
        s.name = "Fibonacci scalp";
        s.strength = 0.56;
        s.stop = short_side ? high : low;
        s.target = short_side ? low : high;
        s.exit_kind = "atr_trail";
        s.description = std::string(short_side ? "Range-bar rally tagged " : "Range-bar pullback tagged ") +
                        level.label + " after smoothing the live print";
        return s;
    }
    return {};
}

}  // namespace kestrune
