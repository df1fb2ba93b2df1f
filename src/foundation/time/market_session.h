#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/time/clock.h"

namespace kestrune {

// The clock rules of the trading day on the plain values of a broker's
// market clock, so that every library can use them.
struct MarketClockView {
    std::string_view state;        // "open", "closed", "premarket", "unknown", ...
    std::string_view next_state;
    std::string_view date;         // the market date, "YYYY-MM-DD"
    std::string_view next_change;  // "HH:MM" Eastern or an ISO-8601 instant
    std::int64_t timestamp = 0;    // epoch seconds, or milliseconds, or 0
};

// Phase codes of the trading day.
enum SessionPhase : int {
    kPhaseClosed = 0,
    kPhaseWatch = 1,
    kPhaseStage = 2,   // rest overnight buys
    kPhaseFreeze = 3,  // no modify
    kPhaseOpen = 4,
};

// The clock's time stamp in seconds: a value past 1e11 is read as
// milliseconds; below 1 it is now.
std::int64_t clock_timestamp_seconds(std::int64_t timestamp, const Clock& time_source);

// Seconds until the next regular open; 0 while open; -1 when it cannot be
// told.
int seconds_to_open(const MarketClockView& market, const Clock& time_source);

// One of the SessionPhase codes.
int session_phase(const MarketClockView& market, const Clock& time_source);

// Whether day positions are to be flattened now: from flatten_hh:flatten_mm
// Eastern until 16:00 on a trading day, 12:50-12:59 on an early-close day.
bool in_flatten_window(const MarketClockView& market, int flatten_hh, int flatten_mm, const Clock& time_source);

}  // namespace kestrune
