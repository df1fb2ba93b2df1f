#pragma once

#include <algorithm>
#include <cstdint>

namespace kestrune {

// How long the worker leaves the market clock alone after the n-th failed
// read in a row (n from 1): 10, 20, 40, 80, then 160 s for every further
// failure, so a broker outage costs a handful of requests an hour.
inline std::int64_t clock_retry_delay_ms(std::int32_t failures) {
    const std::int32_t doublings = std::clamp(failures, 0, 5);
    return std::int64_t{5'000} << doublings;
}

// From this many failures in a row the desk shows the market as "unknown".
inline constexpr std::int32_t kClockFailuresUntilUnknown = 3;

}  // namespace kestrune
