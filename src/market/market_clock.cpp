#include "market/market_clock.h"

namespace kestrune {

std::int64_t MarketClock::timestamp_seconds(const Clock& time_source) const {
    return clock_timestamp_seconds(timestamp, time_source);
}

int MarketClock::seconds_to_open(const Clock& time_source) const {
    return kestrune::seconds_to_open(view(), time_source);
}

int MarketClock::phase(const Clock& time_source) const { return session_phase(view(), time_source); }

bool in_flatten_window(const MarketClock& clock, int flatten_hh, int flatten_mm, const Clock& time_source) {
    return in_flatten_window(clock.view(), flatten_hh, flatten_mm, time_source);
}

bool in_flatten_window(const MarketClock& clock, const SettingsRecord& settings, const Clock& time_source) {
    return in_flatten_window(clock, settings.flatten_et_hh, settings.flatten_et_mm, time_source);
}

}  // namespace kestrune
