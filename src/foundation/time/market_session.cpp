#include "foundation/time/market_session.h"

#include <algorithm>
#include <limits>

#include "foundation/time/eastern_time.h"
#include "foundation/time/exchange_calendar.h"
#include "foundation/time/time_text.h"

namespace kestrune {
namespace {

constexpr std::int64_t kMillisecondThreshold = 100'000'000'000;
constexpr int kPremarketWatchLimit = 21'600;  // six hours before the open
constexpr int kFreezeSeconds = 300;
constexpr int kStageSeconds = 900;

int saturated_seconds(std::int64_t seconds) {
    return static_cast<int>(std::clamp<std::int64_t>(seconds, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

std::int64_t clock_timestamp_seconds(std::int64_t timestamp, const Clock& time_source) {
    if (timestamp > kMillisecondThreshold) return timestamp / 1000;
    if (timestamp < 1) return time_source.now_ms() / 1000;
    return timestamp;
}

int seconds_to_open(const MarketClockView& market, const Clock& time_source) {
    if (market.state == "open") return 0;
    const std::int64_t now = clock_timestamp_seconds(market.timestamp, time_source);
    const bool opens_next = market.next_state == "open";
    const bool change_is_instant = market.next_change.find('T') != std::string_view::npos;

    if (opens_next && change_is_instant) {
        std::int64_t change_ms = parse_iso8601_ms(market.next_change);
        if (change_ms > 0) return saturated_seconds(std::max<std::int64_t>(change_ms / 1000 - now, 0));
    }
    auto date = parse_ymd(market.date);
    if (!date) return -1;
    if (opens_next && !change_is_instant) {
        if (auto change = parse_hhmm(market.next_change)) {
            std::int64_t open = eastern_to_utc(date->year, date->month, date->day, change->hour, change->minute);
            if (open < 1) return -1;
            return saturated_seconds(std::max<std::int64_t>(open - now, 0));
        }
    }
    std::int64_t regular_open = eastern_to_utc(date->year, date->month, date->day, 9, 30);
    return now < regular_open ? saturated_seconds(regular_open - now) : -1;
}

int session_phase(const MarketClockView& market, const Clock& time_source) {
    if (market.state == "open") return kPhaseOpen;
    const int to_open = seconds_to_open(market, time_source);
    if (market.state == "premarket") {
        if (to_open < 0) return kPhaseWatch;
    } else if (to_open < 0 || to_open > kPremarketWatchLimit) {
        return kPhaseClosed;
    }
    if (to_open <= kFreezeSeconds) return kPhaseFreeze;
    if (to_open <= kStageSeconds) return kPhaseStage;
    return kPhaseWatch;
}

bool in_flatten_window(const MarketClockView& market, int flatten_hh, int flatten_mm, const Clock& time_source) {
    std::int64_t instant_ms = 0;
    if (market.state.empty() || market.state == "unknown") {
        instant_ms = time_source.now_ms();
    } else if (market.state == "open") {
        instant_ms = clock_timestamp_seconds(market.timestamp, time_source) * 1000;
    } else {
        return false;
    }
    EasternTime t = eastern_parts(instant_ms);
    const int weekday = weekday_of(t.year, t.month, t.day);
    if (weekday < 1 || weekday > 5 || is_exchange_holiday(t.year, t.month, t.day)) return false;
    if (is_early_close(t.year, t.month, t.day)) return t.hour == 12 && t.minute >= 50;
    const bool past_flatten_time = t.hour > flatten_hh || (t.hour == flatten_hh && t.minute >= flatten_mm);
    return past_flatten_time && t.hour < 16;
}

}  // namespace kestrune
