#pragma once

#include <cstdint>

namespace kestrune {

// How long an unbroken run of tags (a Fibonacci bid, a band opening) has held.
struct TagTracker {
    bool active = false;
    std::int64_t first_ms = 0;
    std::int64_t last_ms = 0;

    void update(std::int64_t t_ms, bool tagged) {
        if (!tagged || t_ms < 0) {
            *this = {};
        } else if (!active || t_ms < first_ms) {
            *this = {true, t_ms, t_ms};
        } else if (t_ms > last_ms) {
            last_ms = t_ms;
        }
    }

    // 0 when inactive; 0.05 under 30 s, 0.25 over 120 s, else 0.15.
    double pull_strength() const {
        if (!active) return 0;
        const std::int64_t run = last_ms - first_ms;
        if (run < 30'000) return 0.05;
        if (run > 120'000) return 0.25;
        return 0.15;
    }
};

}  // namespace kestrune
