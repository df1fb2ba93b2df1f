/*
 * Holds requests to a sliding 60-second window of send times. acquire() records a time when there
 * is room and otherwise sleeps until the oldest one expires; mutex_ guards the times and the
 * reserve, but is released during the sleep.
 */
#include "market/alpaca/alpaca_pacing.h"

#include <algorithm>

namespace kestrune {

AlpacaPacing::AlpacaPacing(Clock& clock) : clock_(clock) {}

std::optional<std::int64_t> AlpacaPacing::acquire(int cap, const Cancellation* cancel) {
    std::unique_lock lock(mutex_);
    // Several callers may sleep at once; each one prunes and compares again
    // after waking, because another may have taken the slot it waited for.
    for (;;) {
        const std::int64_t now = clock_.now_ms();
        prune(now);
        // A cap of 200 with a reserve of 30 leaves 170. The floor of 1 also ensures that sent_ is
        // not empty when front() is read below.
        const int limit = std::max(1, cap - reserve_);
        if (static_cast<int>(sent_.size()) < limit) {
            sent_.push_back(now);
            return now;
        }
        const std::int64_t oldest = sent_.front();
        lock.unlock();
        // If the oldest went out at 10,000 and it is now 45,000, the wait is 25,000 ms.
        const std::int64_t wait = kWindowMs - (clock_.now_ms() - oldest);
        if (cancel == nullptr) {
            clock_.sleep_ms(wait);
        } else if (!cancel->sleep_ms(clock_, wait)) {
            return std::nullopt;
        }
        lock.lock();
    }
}

int AlpacaPacing::requests_in_window() const {
    std::scoped_lock lock(mutex_);
    const std::int64_t now = clock_.now_ms();
    return static_cast<int>(std::count_if(sent_.begin(), sent_.end(),
                                          [now](std::int64_t t) { return now - t < kWindowMs; }));
}

void AlpacaPacing::set_reserve(int n) {
    std::scoped_lock lock(mutex_);
    reserve_ = n < 1 ? 0 : n;
}

int AlpacaPacing::reserve() const {
    std::scoped_lock lock(mutex_);
    return reserve_;
}

void AlpacaPacing::prune(std::int64_t now) {
    while (!sent_.empty() && now - sent_.front() >= kWindowMs) sent_.pop_front();
}

}  // namespace kestrune
