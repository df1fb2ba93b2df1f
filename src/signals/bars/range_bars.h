#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/time/clock.h"
#include "market/market_records.h"
#include "signals/indicators/bar_bands.h"
#include "signals/indicators/eastern_session.h"
#include "signals/indicators/tag_tracker.h"
#include "signals/playbook_signal.h"

namespace kestrune {

// The micro bands of the range bars at one price.
struct MicroBandState {
    bool valid = false;
    bool opening = false;
    bool opening_above = false;
    bool opening_below = false;
    bool squeezed = false;
    double bandwidth = 0;
    double width_change = 0;
    double width_ratio = 0;      // Bollinger width / Keltner width
    double position = 0;         // where the price sits in the Bollinger band, 0..1 inside
    double position_change = 0;
    double upper = 0;            // Keltner upper line
    double lower = 0;            // Keltner lower line
    std::string text = "Micro bands warming";
};

// One symbol's short series of range bars built from live trade prints: a
// bar closes when its range reaches a spread- and price-tied threshold or on
// a tight burst of dollar volume. Not thread-safe: the desk calls every
// member under its bar-builder lock (prints from the stream thread, reads
// from the worker).
class RangeBarBuilder {
public:
    static constexpr std::size_t kMaxBars = 32;
    // A print stamped further ahead of the wall clock is refused: accepted,
    // a later date would wipe the bars and then refuse today's prints.
    static constexpr std::int64_t kMaxAheadMs = 5'000;

    explicit RangeBarBuilder(const Clock& clock = system_clock()) : clock_(&clock) {}

    // One trade print: price, the quote's bid and ask, and either a size
    // (cum_volume 0) or size 0 with the cumulative day volume.
    void on_print(std::int64_t t_ms, double price, double bid, double ask, double cum_volume, double size);

    double fib_pull_strength(bool short_side) const;
    double band_pull_strength(bool short_side) const;
    MicroBandState band_state(double price) const;

    const std::vector<Bar>& bars() const { return bars_; }
    const std::vector<double>& bar_dollar_volumes() const { return bar_dollar_volumes_; }
    double smoothed_price() const { return smoothed_started_ ? smoothed_price_ : 0; }
    double last_price() const { return last_price_; }
    double last_print_dollar_volume() const { return last_print_dollar_volume_; }
    bool band_opening_above() const { return band_opening_above_; }
    bool band_opening_below() const { return band_opening_below_; }

    // Bands over closed bars n-20..n-1; the bands of the newest and the one
    // before are kept from the last close, since they change only then.
    BarBands bands(std::size_t n) const;

    // The swing of the last 10 closed bars, kept from the last close.
    struct SwingWindow {
        bool valid = false;          // at least 4 closed bars
        double high = 0;
        double low = 0;
        bool low_before_high = false;
        bool high_before_low = false;
        double participation = 0;    // 0.2 x mean positive dollar volume of the window
    };
    const SwingWindow& swing() const { return swing_; }

private:
    struct Forming {
        Bar bar;
        double dollar_volume = 0;
        int ticks = 0;
    };

    void reset_day();
    bool is_repeat(double price, double cum_volume) const;
    double print_volume(double cum_volume, double size);
    void add_to_forming(std::int64_t t_ms, double volume, double threshold);
    void close_forming();
    void refresh_closed_bar_readings();
    void update_fib_tags(std::int64_t t_ms, double price);
    void update_band_tags(std::int64_t t_ms);

    std::vector<Bar> bars_;
    std::vector<double> bar_dollar_volumes_;
    Forming forming_;
    bool has_forming_ = false;
    double smoothed_price_ = 0;
    bool smoothed_started_ = false;
    double last_price_ = 0;
    double cum_volume_ = 0;
    int day_ = 0;
    double last_print_dollar_volume_ = 0;
    TagTracker fib_long_tag_;
    TagTracker fib_short_tag_;
    TagTracker band_up_tag_;
    TagTracker band_down_tag_;
    bool band_opening_above_ = false;
    bool band_opening_below_ = false;
    BarBands bands_now_;     // bands(n) for the current bar count
    BarBands bands_before_;  // bands(n - 1)
    SwingWindow swing_;
    double mean_dollar_volume_ = 0;  // of bar_dollar_volumes_
    SessionStamper stamper_;
    const Clock* clock_;
};

// Bands of the builder's closed bars n-20..n-1.
BarBands range_bands(const RangeBarBuilder& builder, std::size_t n);

// The Fibonacci pullback scalp of one side at a price on the last 10 closed
// range bars, or the empty signal.
PlaybookSignal fibonacci_scalp(const RangeBarBuilder& builder, double price, bool short_side);

}  // namespace kestrune
