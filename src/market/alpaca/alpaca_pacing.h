#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "foundation/time/cancellation.h"
#include "foundation/time/clock.h"

namespace kestrune {

// The per-minute request window of one Alpaca client. Every REST request of
// the client, trading and market data alike, takes one slot; when the window
// is full the caller waits instead of failing, so bursts spread over the
// minute.
class AlpacaPacing {
public:
    static constexpr std::int64_t kWindowMs = 60'000;

    explicit AlpacaPacing(Clock& clock);
    AlpacaPacing(const AlpacaPacing&) = delete;
    AlpacaPacing& operator=(const AlpacaPacing&) = delete;

    // Blocks until a request may go out under `cap` minus the reserve (at
    // least one per window), records it and returns its send time. A
    // cancelled `cancel` ends the wait without recording anything: nothing.
    std::optional<std::int64_t> acquire(int cap, const Cancellation* cancel = nullptr);

    // Requests sent in the last 60 s; nothing is pruned.
    int requests_in_window() const;

    // Requests per window held back from callers; below 1 stores 0.
    void set_reserve(int n);
    int reserve() const;

private:
    void prune(std::int64_t now);

    Clock& clock_;
    mutable std::mutex mutex_;
    std::deque<std::int64_t> sent_;  // oldest first
    int reserve_ = 0;
};

}  // namespace kestrune
