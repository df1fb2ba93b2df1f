#pragma once

#include <cstdint>
#include <vector>

#include "foundation/time/clock.h"
#include "market/market_records.h"
#include "signals/bars/trigger_series.h"
#include "signals/indicators/eastern_session.h"

namespace kestrune {

// One symbol's regular-session 1-minute bars, built from streamed trade
// prints and seeded from REST history. Bar times are the start of their
// minute. Not thread-safe: the desk calls every member under its 1-minute
// bar lock (prints from the stream thread, seeds and copies from the worker).
class MinuteBarBuilder {
public:
    static constexpr std::size_t kMaxPriorBars = 12'000;
    static constexpr std::size_t kMaxTodayBars = 500;
    // A print stamped further ahead of the wall clock is refused: accepted,
    // a later date would wipe the day's bars and then refuse today's prints.
    static constexpr std::int64_t kMaxAheadMs = 5'000;

    explicit MinuteBarBuilder(const Clock& clock = system_clock()) : clock_(&clock) {}

    // One trade print: a size, or size 0 with the cumulative day volume.
    // True exactly when the print closed a forming minute bar. Only prints
    // of the regular session count, which ends at 13:00 on an early close.
    bool on_print(std::int64_t t_ms, double price, double cum_volume, double size);

    // Replaces the bars from REST history of `day` (yyyymmdd); a bar that
    // started less than a minute before `now_ms` (the wall clock) is still
    // forming and dropped. A seed for a day already replaced, or for a day
    // after now_ms's Eastern date, is refused.
    void seed(const std::vector<Bar>& bars, int day, std::int64_t now_ms);

    const std::vector<Bar>& prior_bars() const { return prior_bars_; }
    const std::vector<Bar>& today_bars() const { return today_bars_; }
    bool has_forming() const { return has_forming_; }
    const Bar& forming() const { return forming_; }
    int day() const { return day_; }
    bool seeded() const { return seeded_; }
    int seeded_day() const { return seeded_day_; }
    double last_price() const { return last_price_; }
    std::int64_t last_print_ms() const { return last_print_ms_; }
    std::int64_t latest_ms() const { return latest_ms_; }

    // prior_bars followed by today_bars: the input of the trigger series.
    std::vector<Bar> all_bars() const;

private:
    void reset_day();
    double print_volume(double price, double cum_volume, double size, int minute_of_day, bool* repeat);
    bool update_closed_bar(std::int64_t minute_ms, double price, double volume);
    void close_forming();

    std::vector<Bar> prior_bars_;
    std::vector<Bar> today_bars_;
    Bar forming_;
    bool has_forming_ = false;
    int day_ = 0;
    int seeded_day_ = 0;
    bool seeded_ = false;
    double cum_volume_ = 0;
    double last_price_ = 0;
    std::int64_t last_print_ms_ = 0;
    std::int64_t latest_ms_ = 0;
    SessionStamper stamper_;
    const Clock* clock_;
};

// The desk's own trigger series, built from 1-minute bars.
struct DeskTriggerSeries {
    BarSeries swing;  // 1-hour, else 15-minute
    BarSeries day;    // 5-minute
    bool swing_ready = false;
    bool day_ready = false;
};

DeskTriggerSeries build_desk_trigger_series(const std::vector<Bar>& one_minute_bars, std::int64_t now_ms);

// Bars stamped 09:30 to 15:59 Eastern (12:59 on an early close), in their
// order.
std::vector<Bar> regular_session_bars(const std::vector<Bar>& bars);

// Erases all but the newest n bars.
void keep_newest(std::vector<Bar>& bars, std::size_t n);

}  // namespace kestrune
