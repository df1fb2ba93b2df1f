#pragma once

#include <cstdint>

namespace kestrune {

// The source of "now" and of sleeps. Everything that reads the time or waits
// takes a Clock so tests can run on a fake one.
class Clock {
public:
    virtual ~Clock() = default;
    // Epoch milliseconds (UTC).
    virtual std::int64_t now_ms() const = 0;
    virtual void sleep_ms(std::int64_t ms) = 0;
};

// The machine's wall clock and real sleeps.
Clock& system_clock();

// A clock for measuring intervals: its now_ms never steps back when the wall
// clock is set, and counts from an arbitrary start, not the epoch. Real sleeps.
Clock& steady_clock();

}  // namespace kestrune
