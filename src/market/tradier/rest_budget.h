#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>

#include "foundation/time/cancellation.h"
#include "foundation/time/clock.h"
#include "market/market_records.h"

namespace kestrune {

// The per-minute request budget of one Tradier client, shared by every thread
// that calls it. Each request class has its own sliding 60 s window, a limit
// that follows the broker's own rate-limit counters (never above the class's
// cap) and a hold-off time after the broker said the allowance is spent.
class RestBudget {
public:
    enum RequestClass : int { kMarket = 0, kAccount = 1, kTrading = 2 };
    static constexpr int kClassCount = 3;
    static constexpr std::int64_t kWindowMs = 60'000;

    explicit RestBudget(Clock& clock);
    RestBudget(const RestBudget&) = delete;
    RestBudget& operator=(const RestBudget&) = delete;

    static RequestClass classify(std::string_view method, std::string_view path);

    // Blocks, sleeping with the lock released, until the class has room and
    // is not held off; records the request and returns the milliseconds
    // waited. A positive reserve is held back from the class's limit, but one
    // request per window always gets through. A cancelled `cancel` ends the
    // wait without recording anything and gives -1.
    std::int64_t acquire(RequestClass cls, int reserve, const Cancellation* cancel = nullptr);

    // Follows the reply's X-Ratelimit-Allowed/Used/Available values
    // (0, 0, -1 when absent).
    void adapt(RequestClass cls, int allowed, int used, int available);

    // Holds the class off for 5 s after a rate-limited reply.
    void back_off(RequestClass cls);

    // Resets limits and caps to the allowance of the selected endpoint.
    // Request times and hold-offs stay.
    void set_endpoint(bool production);

    // Requests in the current window and the limit, per class.
    RestUsage usage();

    int limit(RequestClass cls);

private:
    static constexpr std::int64_t kRateLimitBackOffMs = 5'000;
    static constexpr std::int64_t kAllowanceHoldOffMs = 15'000;
    static constexpr std::int64_t kMinSleepMs = 20;
    static constexpr std::int64_t kMaxSleepMs = 2'000;
    static constexpr std::int64_t kIdleRecheckMs = 250;

    void prune(std::int64_t now);
    void hold_off(RequestClass cls, std::int64_t until);  // lock held

    Clock& clock_;
    std::mutex mutex_;
    std::array<int, kClassCount> limit_{90, 90, 45};
    std::array<int, kClassCount> cap_{90, 90, 45};
    std::array<std::deque<std::int64_t>, kClassCount> sent_;  // oldest first
    std::array<std::int64_t, kClassCount> hold_off_until_{0, 0, 0};
};

}  // namespace kestrune
